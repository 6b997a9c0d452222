#!/usr/bin/python3
"""Boot time of TNOS under QEMU: from starting QEMU to init's banner, and to
the shell's first prompt, as the median of several boots.

Usage: bench/boot_time.py [BOOTS]   (after make; prints one line per measure)
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "system"))
from console import Guest  # noqa: E402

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


if __name__ == "__main__":
    main()
