"""The heap: first fit, splitting, forward merging, growth of the break,
realloc in place and moved with its data, and failure that keeps the old
block. Block sizes are rounded up to multiples of 8, so every block is
8-aligned."""

import resource

import pytest

from tnlibc_run import run_probe


def heap(*script, **kw):
    r = run_probe("tnlibc_heap", *" ".join(script).split(), **kw)
    assert (r.err, r.status) == (b"", 0), r
    return r.out.decode().splitlines()


CASES = [
    ("small requests get 8 bytes",
     ["m a 0", "m b 3", "d"],
     ["a=+8", "b=+24", "+0 8 used", "+16 8 used", "+32 end"]),
    ("sizes round up to 8",
     ["m a 13", "m b 17", "d"],
     ["a=+8", "b=+32", "+0 16 used", "+24 24 used", "+56 end"]),
    ("freeing the later then the earlier neighbour merges at once",
     ["m a 16", "m b 16", "m c 16", "f b", "f a", "d"],
     ["a=+8", "b=+32", "c=+56", "+0 40 free", "+48 16 used", "+72 end"]),
    ("freeing the earlier first merges on the next malloc walk",
     ["m a 16", "m b 16", "m c 16", "f a", "f b", "d", "m d 100", "d"],
     ["a=+8", "b=+32", "c=+56", "+0 16 free", "+24 16 free", "+48 16 used", "+72 end",
      "d=+80", "+0 40 free", "+48 16 used", "+72 104 used", "+184 end"]),
    ("first fit takes the earliest hole that is large enough",
     ["m a 8", "m x 8", "m b 64", "m y 8", "f a", "f b", "m c 24", "m d 8", "d"],
     ["a=+8", "x=+24", "b=+40", "y=+112", "c=+40", "d=+8",
      "+0 8 used", "+16 8 used", "+32 24 used", "+64 32 free", "+104 8 used", "+120 end"]),
    ("a hole with less than 16 spare bytes is used whole",
     ["m a 40", "m b 8", "f a", "m c 30", "d"],
     ["a=+8", "b=+56", "c=+8", "+0 40 used", "+48 8 used", "+64 end"]),
    ("a hole with 16 spare bytes is split",
     ["m a 40", "m b 8", "f a", "m c 20", "d"],
     ["a=+8", "b=+56", "c=+8", "+0 24 used", "+32 8 free", "+48 8 used", "+64 end"]),
    ("freeing the last block gives its space back to the end",
     ["m a 16", "m b 16", "f b", "d", "m c 8", "d"],
     ["a=+8", "b=+32", "+0 16 used", "+24 end", "c=+32", "+0 16 used", "+24 8 used", "+40 end"]),
    ("realloc of the last block grows in place",
     ["m a 16", "w a 7 16", "r a 5000", "c a 7 16", "d"],
     ["a=+8", "a=+8", "a holds 16 bytes of 7", "+0 5000 used", "+5008 end"]),
    ("realloc in the middle moves and copies exactly the old size",
     ["m a 16", "w a 65 16", "m b 16", "w b 66 16", "r a 64", "c a 65 16", "z a 16 64",
      "c b 66 16", "d"],
     ["a=+8", "b=+32", "a=+56", "a holds 16 bytes of 65", "a is zero from 16 to 64",
      "b holds 16 bytes of 66", "+0 16 free", "+24 16 used", "+48 64 used", "+120 end"]),
    ("realloc grows into the free blocks after it",
     ["m a 16", "m b 16", "m c 8", "f b", "w a 9 16", "r a 40", "c a 9 16", "d"],
     ["a=+8", "b=+32", "c=+56", "a=+8", "a holds 16 bytes of 9",
      "+0 40 used", "+48 8 used", "+64 end"]),
    ("realloc to less splits off the rest",
     ["m a 100", "m b 8", "w a 3 100", "r a 40", "c a 3 40", "d"],
     ["a=+8", "b=+120", "a=+8", "a holds 40 bytes of 3",
      "+0 40 used", "+48 56 free", "+112 8 used", "+128 end"]),
    ("realloc of null is malloc",
     ["r a 24", "d"],
     ["a=+8", "+0 24 used", "+32 end"]),
    ("a request beyond the reserve grows the break by it plus a header",
     ["b", "m a 200000", "b", "m b 100", "b", "d"],
     ["break +0", "a=+8", "break +200008", "b=+200016", "break +0",
      "+0 200000 used", "+200008 104 used", "+200120 end"]),
    ("a request beyond what is left grows the break by 128 KiB",
     ["b", "m a 131000", "b", "m b 2000", "b", "d"],
     ["break +0", "a=+8", "break +131072", "b=+131016", "break +0",
      "+0 131000 used", "+131008 2000 used", "+133016 end"]),
]


@pytest.mark.parametrize("name,script,shown", CASES, ids=[c[0] for c in CASES])
def test_heap(name, script, shown):
    assert heap(*script) == shown


def limit_data():
    resource.setrlimit(resource.RLIMIT_DATA, (8 << 20, 8 << 20))


def test_when_the_break_cannot_move_malloc_and_realloc_fail_and_keep_the_heap():
    shown = heap("m a 16", "w a 5 16", "m b 9000000", "r a 9000000", "c a 5 16",
                 "m c 8", "d", preexec_fn=limit_data)
    assert shown == ["a=+8", "b=null", "a=null", "a holds 16 bytes of 5",
                     "c=+32", "+0 16 used", "+24 8 used", "+40 end"]


def test_requests_no_heap_can_hold_fail_instead_of_wrapping():
    assert heap("m a 0xfffffff8", "m b 0x80000000", "d") == ["a=null", "b=null", "+0 end"]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_churn_keeps_every_block_intact_and_aligned(seed):
    assert heap(f"churn {seed} 4000") == ["churn ok"]
