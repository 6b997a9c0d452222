#!/usr/bin/python3
"""Boot time of TNOS under QEMU: from starting QEMU to init's banner, and to
the shell's first prompt, as the median of several boots. Then the same
boot to the first prompt with the init applet and a one-line inittab
(a respawned login shell on the console) in place of the init program.

Usage: bench/boot_time.py [BOOTS]   (after make; prints one line per measure)
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "system"))
from console import Guest, make_image  # noqa: E402

PROMPT_WAIT = 30


def one_boot():
    with Guest([]) as guest:
        guest.banner()
        banner = time.monotonic() - guest.started
        try:
            guest.wait_for("# ", timeout=PROMPT_WAIT)
            prompt = time.monotonic() - guest.started
        except AssertionError:
            prompt = None
    return banner, prompt


def one_applet_boot(image):
    with Guest([], image=image, init="applet") as guest:
        try:
            guest.wait_for("# ", timeout=PROMPT_WAIT)
            return time.monotonic() - guest.started
        except AssertionError:
            return None


def applet_prompts(boots):
    with tempfile.TemporaryDirectory() as d:
        table = Path(d) / "inittab"
        table.write_text("::respawn:-/bin/sh\n")
        image = make_image(Path(d) / "applet.cpio", {"/etc/inittab": table})
        return [t for t in (one_applet_boot(image) for _ in range(boots)) if t is not None]


def main():
    boots = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    banners, prompts = [], []
    for _ in range(boots):
        banner, prompt = one_boot()
        banners.append(banner)
        if prompt is not None:
            prompts.append(prompt)
    print(f"boot to banner: median {statistics.median(banners):.2f} s over {boots} boots "
          f"(min {min(banners):.2f}, max {max(banners):.2f})")
    if prompts:
        print(f"boot to first prompt: median {statistics.median(prompts):.2f} s "
              f"over {len(prompts)} boots")
    else:
        print(f"boot to first prompt: no '# ' prompt within {PROMPT_WAIT} s (no shell yet)")
    applet = applet_prompts(boots)
    if applet:
        print(f"boot to first prompt with the init applet: median "
              f"{statistics.median(applet):.2f} s over {len(applet)} boots "
              f"(min {min(applet):.2f}, max {max(applet):.2f})")
        if prompts:
            print(f"init applet / init program: "
                  f"{statistics.median(applet) / statistics.median(prompts):.2f}")
    else:
        print(f"boot to first prompt with the init applet: no prompt within {PROMPT_WAIT} s")


if __name__ == "__main__":
    main()
