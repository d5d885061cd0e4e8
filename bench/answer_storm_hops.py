#!/usr/bin/env python3
"""Where the slowest acks of bench_answer_storm's interleaved rounds waited.

Reads the folder that HW_BENCH_HOPS=<dir> filled (burst-/trickle- acks, the participant
server's commits, both servers' fdatasync calls, all on the steady clock) and prints, per
round and side, its slowest acks split into hops:
  participant server: sent -> its drain taken by the writer -> committed -> the sync that
  covers it began -> that sync ended -> the ack read by the phone (settling, the ack's bell,
  its write, the phone's read);
  bare server: sent -> the commit's sync began -> ended -> the ack read.
The drain of an ack is the first one the writer took after it was sent, the sync the first
that began after its commit returned: exact in a trickle of one answer per drain, a guess
where drains overlap.
Then each round as a whole, from its first answer's send (0): when the last answer was
sent; the participant server's drains (when taken: records) and the time by which every
answer was on the disk (its commit's sync ended), the bare server's syncs and when its
last one ended; when the last ack and the round's p99 ack were read; and, for the
participant server, how long after the k-th answer reached the disk the k-th ack was read
(p50, p90): in a burst the acks' writes and reads, not the disk, are most of the wait.

  bench/answer_storm_hops.py DIR [trickle|burst] [slowest per round, default 5]
"""
import bisect
import collections
import os
import sys


def read(path, cols):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [tuple(t(x) for t, x in zip(cols, line.split())) for line in f if line.strip()]


def main():
    d = sys.argv[1]
    phase = sys.argv[2] if len(sys.argv) > 2 else "trickle"
    worst = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    acks = read(f"{d}/{phase}-acks.txt", (str, int, int, float, float))
    commits = sorted(read(f"{d}/{phase}-server-commits.txt", (float, float, float, float, int, int, float, int)))
    syncs = {who: sorted(read(f"{d}/{phase}-{who}-syncs.txt", (float, float, int))) for who in ("server", "bare")}
    taken = [c[0] for c in commits]
    began = {who: [s[0] for s in v] for who, v in syncs.items()}
    threads = {who: collections.Counter(s[2] for s in v) for who, v in syncs.items()}

    def first_sync(who, after):
        i = bisect.bisect_left(began[who], after)
        return syncs[who][i] if i < len(syncs[who]) else None

    rounds = collections.defaultdict(list)
    for side, r, phone, sent, ms in acks:
        rounds[(r, side)].append((ms, sent, phone))
    totals = {"server": collections.Counter(), "bare": collections.Counter()}
    for (r, side) in sorted(rounds, key=lambda k: (k[0], k[1] != "server")):
        rows = sorted(rounds[(r, side)], reverse=True)[:worst]
        print(f"round {r} {side}: slowest {', '.join(f'{ms:.2f}' for ms, _, _ in rows)} ms")
        for ms, sent, phone in rows:
            done = sent + ms
            if side == "server":
                i = bisect.bisect_left(taken, sent)
                if i >= len(commits):
                    print(f"  phone {phone}: {ms:.2f} ms, no drain after it")
                    continue
                t, b, a, c, recs, drain = commits[i][:6]
                s = first_sync("server", c)
                hops = [("to the writer", t - sent), ("apply+commit", c - t)]
                if s and s[0] < done:
                    hops += [("wait for sync", s[0] - c), ("fdatasync", s[1]), ("settle+ack", done - s[0] - s[1])]
                    where = f"thread {s[2]}"
                else:
                    hops += [("after commit", done - c)]
                    where = "-"
                extra = f" (drain of {drain}, sync on {where})"
            else:
                s = first_sync("bare", sent)
                if s and s[0] < done:
                    hops = [("to the commit's sync", s[0] - sent), ("fdatasync", s[1]),
                            ("ack", done - s[0] - s[1])]
                else:
                    hops = [("no sync", ms)]
                extra = ""
            for name, v in hops:
                totals[side][name] += v
            print(f"  phone {phone:3}: {ms:6.2f} ms = " + ", ".join(f"{n} {v:.2f}" for n, v in hops) + extra)
    for side, t in totals.items():
        if t:
            print(f"{side}, summed over the slowest acks: " + ", ".join(f"{n} {v:.1f}" for n, v in t.items()) + " ms")
    print("rounds as a whole (ms from the round's first send):")
    ends = {who: [x[0] + x[1] for x in v] for who, v in syncs.items()}
    for (r, side) in sorted(rounds, key=lambda k: (k[0], k[1] != "server")):
        v = rounds[(r, side)]
        start = min(sent for _, sent, _ in v)
        got = sorted(sent + ms for ms, sent, _ in v)
        last, p99 = got[-1], got[max(0, int(0.99 * len(got)) - 1)]
        line = f"  round {r} {side:6}: sent by {max(sent for _, sent, _ in v) - start:5.1f}"
        if side == "server":
            durable = []
            taken_here = [c for c in commits if start - 1 <= c[0] <= last]
            for c in taken_here:
                s = first_sync("server", c[3])
                durable += [s[0] + s[1] if s else c[3]] * c[4]
            durable.sort()
            lag = sorted(got[k] - durable[k] for k in range(min(len(got), len(durable))))
            drains = " ".join(f"{t - start:.1f}:{n}" for t, n in sorted({(c[0], c[5]) for c in taken_here}))
            line += f", on the disk by {durable[-1] - start:5.1f}" if durable else ""
            line += f", p99 read {p99 - start:5.1f}, last {last - start:5.1f}"
            if lag:
                line += f"; disk -> ack read p50 {lag[len(lag) // 2]:.1f}, p90 {lag[int(0.9 * len(lag))]:.1f}"
            line += f"; drains {drains}"
        else:
            mine = [e for e in ends["bare"] if start <= e <= last]
            line += f", last sync ended {max(mine) - start:5.1f}" if mine else ""
            line += f", p99 read {p99 - start:5.1f}, last {last - start:5.1f}; {len(mine)} syncs"
        print(line)
    for who, v in syncs.items():
        if v:
            per = ", ".join(f"thread {tid}: {n}" for tid, n in sorted(threads[who].items()))
            slow = sum(1 for s in v if s[1] >= 5)
            print(f"{who}: {len(v)} syncs ({per}); {slow} of 5 ms or more, longest {max(s[1] for s in v):.2f} ms")


if __name__ == "__main__":
    main()
