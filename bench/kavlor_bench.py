"""The benchmarks of what kavlor costs a volunteer (bench/run starts this).

Four scenarios, each on kavlor, the client stand-in and the VBoxManage
stand-in as built by bench/run, in a fresh temporary directory:

  idle       one kavlor supervising an idle VM: CPU per pass (its own, of
             the VBoxManage runs, against the floor of one showvminfo run
             measured in the same run), the tenth passes, memory; then
             suspend and resume requests, and a quit, for the latencies.
  startup    short jobs whose guest writes its completion file: the time
             from exec of kavlor to startvm and to the first supervision
             pass, and from the completion file to "zivra_finish_called".
  slots      1, 8 and 32 kavlor instances at once, each with its own VM in
             its own slot: CPU per pass per instance, worst suspend latency.

Every figure is a ratio or a count from this one run, since the machines
are shared and noisy; the table goes to standard output and, with the
machine's description, to bench/results.md.
"""

import argparse
import copy
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

IDLE_JOB = """<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <fraction_done_filename>progress</fraction_done_filename>
  <intermediate_upload_file>partial_result.txt</intermediate_upload_file>
  <trickle_trigger_file>trickle</trickle_trigger_file>
  <completion_trigger_file>finished</completion_trigger_file>
</vbox_job>
"""

# Not a script: the stand-in's guest then idles until the VM is powered off.
IDLE_IMAGE = b"an idle guest's disk\n" * 64

# An idle guest whose VM log is as a real one: some 370 KB once the VM has
# booted (its lines reach VBox.log through the stand-in's guest log channel),
# then growing by a line every 0.7 s.
CHATTY_IMAGE = b"""#!/bin/sh
i=0
while [ $i -lt 2400 ]; do
  echo "vboxservice: VBoxService 7.0.12 r159484 (verbosity: 0) linux.amd64 (Oct 17 2023 11:42:21) release log, boot line $i" >&${VBOXSIM_LOG_FD:-3}
  i=$((i + 1))
done
while :; do
  echo "vboxservice: timesync: adjusting the guest clock by 0.000123 s ($i)" >&${VBOXSIM_LOG_FD:-3}
  i=$((i + 1))
  sleep 0.7
done
"""

# What bench/run builds build/bench as: the tree the CPU figures come from.
BENCH_BUILD_KIND = "dynamically linked x86-64, RelWithDebInfo"

# The VM process as VirtualBox's has it with a few virtual CPUs: 40 threads
# beside its main one.
VM_THREADS = 40

# Seconds between two placements of kavlor's and the minimal program's
# threads on fresh CPUs during the idle window (harness.PlacementShuffler):
# not a whole number of passes, so that the first pass after a move, which
# finds its CPU cold, falls on every pass of the ten in turn.
PLACEMENT_ROUND = 7.3

# A guest that writes its completion file after DELAY seconds (the first
# line of the image is replaced per run), then idles.
COMPLETING_IMAGE = """#!/bin/sh
sleep {delay}
printf '0\\n0\\nbench\\n' > "$VBOXSIM_SHARED_shared/.finished.tmp"
mv -f "$VBOXSIM_SHARED_shared/.finished.tmp" "$VBOXSIM_SHARED_shared/finished"
while :; do sleep 1; done
"""

CLIENT_SETTINGS = (("checkpoint-period", 3600), ("app-name", "kavlor"))


def ms(seconds):
    return "%.1f ms" % (seconds * 1000.0)


def median(values):
    return statistics.median(values) if values else float("nan")


class Results:
    """The rows of the table, in order, grouped by heading."""

    def __init__(self):
        self.rows = []
        self.notes = []
        self.targets = {}  # the figures the targets are judged on

    def heading(self, text):
        self.rows.append(("**" + text + "**", "", ""))

    def add(self, figure, value, how):
        self.rows.append((figure, value, how))

    def note(self, text):
        self.notes.append(text)

    def table(self):
        lines = ["| Figure | Value | How it was measured |", "|---|---|---|"]
        for figure, value, how in self.rows:
            lines.append("| %s | %s | %s |" % (figure, value, how))
        return "\n".join(lines)


# ---------------------------------------------------------------- helpers

def client_offset(instance):
    """Wall time of the client's time 0: the probe saw kavlor's exec at the
    moment the client's "start" event was recorded."""
    execs = [r for r in instance.probe_records() if r["kind"] == "exec"]
    starts = [e for e in instance.transcript_events() if e.get("event") == "start"]
    if not execs or not starts:
        return None
    return execs[0]["wall"] - starts[0]["time"]


def control_sends(instance, message):
    """Wall times at which the client wrote `message` into the control channel."""
    offset = client_offset(instance)
    if offset is None:
        return []
    return [offset + e["time"] for e in instance.transcript_events()
            if e.get("event") == "sent" and e.get("channel") == "control_request"
            and e.get("text") == message]


def latencies(sends, changes, states):
    """For each send, the time to the first state change into one of
    `states` after it (sends without such a change are left out)."""
    out = []
    for sent in sends:
        later = [t for t, state in changes if t >= sent and state in states]
        if later:
            out.append(later[0] - sent)
    return out


def first_supervision_pass(polls, startvm_end):
    """Index in `polls` of the first supervision pass: the start-up's last
    polls come back to back, the passes a second apart, so it is the first
    poll after startvm that follows another poll closely and is followed by
    a gap."""
    after = [i for i, p in enumerate(polls) if p["start"] >= startvm_end]
    for a, b in zip(after, after[1:]):
        if a == after[0]:
            continue
        previous_close = polls[a]["start"] - polls[a - 1]["end"] < 0.3
        if previous_close and polls[b]["start"] - polls[a]["start"] > 0.5:
            return a
    return None


def sample_cpu(sampler, until, interval=0.01, beside=None):
    """(wall, thread CPU) samples of one process until the wall time `until`;
    with `beside` (another sampler), the same samples of that process too,
    taken at the same moments."""
    samples, other = [], []
    while time.time() < until:
        cpu = sampler.thread_cpu()
        if cpu is None:
            break
        now = time.time()
        samples.append((now, cpu))
        if beside is not None:
            other_cpu = beside.thread_cpu()
            if other_cpu is not None:
                other.append((now, other_cpu))
        time.sleep(interval)
    return (samples, other) if beside is not None else samples


def cpu_at(samples, when):
    """The CPU of the last sample taken at or before `when`."""
    best = None
    for t, cpu in samples:
        if t > when:
            break
        best = cpu
    return best


def wait_for_passes(instances, count, timeout):
    """Waits until every instance has made `count` polls after its startvm."""
    def ready():
        for inst in instances:
            starts = inst.runs_of("startvm")
            if not starts:
                return False
            if sum(1 for p in inst.polls() if p["start"] > starts[0]["end"]) < count:
                return False
        return True
    return harness.wait_until(ready, timeout, 0.2)


def finish_instances(instances, timeout):
    deadline = time.time() + timeout
    for inst in instances:
        try:
            inst.wait(max(1.0, deadline - time.time()))
        except subprocess.TimeoutExpired:
            inst.kill()


# ---------------------------------------------------------------- idle

def vm_process_id(inst):
    """The VM process's id from the "Process ID:" line of its VBox.log."""
    try:
        with open(os.path.join(inst.slot, inst.vm, "Logs", "VBox.log"), errors="replace") as f:
            for line in f:
                if "Process ID: " in line:
                    return int(line.split("Process ID: ", 1)[1].split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return None


def start_minimal(programs, inst, passes):
    """The minimal supervisor (bench/minimal_pass.cpp) beside kavlor, on the
    same VM, its VBoxManage runs recorded by a probe log of its own."""
    vm_pid = vm_process_id(inst)
    if not vm_pid:
        raise SystemExit("bench: no VM process id in the VM log; see " + inst.dir)
    log = os.path.join(inst.dir, "minimal-probe.log")
    env = programs.environment(inst.home, log)
    err = open(os.path.join(inst.dir, "minimal-stderr.txt"), "w")
    process = subprocess.Popen(
        [programs.minimal, inst.vm, os.path.join(inst.vm, "Logs", "VBox.log"), str(vm_pid),
         str(passes)], cwd=inst.slot, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=err)
    err.close()
    return process, log


def idle_scenario(programs, work, results, passes, requests):
    home = os.path.join(work, "idle-home")
    os.makedirs(home)
    with open(os.path.join(home, "vboxsim.conf"), "w") as f:
        f.write("vm-threads %d\n" % VM_THREADS)
    rng = random.Random(11)
    first_suspend = passes + 20.0
    schedule, t = [], first_suspend
    for _ in range(requests):
        # Fractions of a second, so that the requests fall on every phase
        # of the one-second pass.
        schedule.append((t, "suspend"))
        schedule.append((t + 2.0 + rng.random(), "resume"))
        t += 5.0 + rng.random()
    schedule.append((t + 1.0 + rng.random(), "quit"))
    inst = harness.Instance(programs, work, home, "bench_idle_0", IDLE_JOB, CHATTY_IMAGE,
                            schedule, CLIENT_SETTINGS, timeout=t + 120)
    inst.start()
    minimal = None
    try:
        if not wait_for_passes([inst], 3, 120):
            raise SystemExit("bench: the idle job did not reach its supervision loop; see "
                             + inst.dir)
        minimal, minimal_log = start_minimal(programs, inst, passes + 5)
        time.sleep(2.5)  # its first read of the VM log, as kavlor's, out of the window
        pid = inst.kavlor_pid()
        sampler = harness.ProcessSampler(pid)
        shuffler = harness.PlacementShuffler(pid, minimal.pid, PLACEMENT_ROUND)
        if not shuffler.usable():
            shuffler = None
        if shuffler:
            shuffler.start()
        window_start = time.time()
        threads = harness.ThreadSampler(pid)
        stat_start, threads_start = sampler.stat_cpu(), threads.sample()
        samples, minimal_samples = sample_cpu(sampler, window_start + passes + 1.5,
                                              beside=harness.ProcessSampler(minimal.pid))
        stat_end, threads_end = sampler.stat_cpu(), threads.sample()
        if shuffler:
            shuffler.stop()
        memory = sampler.memory()
        processes = harness.process_count()
        vm_threads = harness.thread_count(vm_process_id(inst))
        log_size = os.path.getsize(os.path.join(inst.slot, inst.vm, "Logs", "VBox.log"))
        minimal.kill()
        minimal.wait()
        floor = harness.measure_floor(programs, home, inst.vm, 20, 0.25)
        finish_instances([inst], t + 120)
    finally:
        if minimal and minimal.poll() is None:
            minimal.kill()
            minimal.wait()
        inst.kill()
        harness.power_off_all(programs.vboxmanage, home)

    polls = [p for p in inst.polls() if window_start + 0.1 <= p["start"] <= samples[-1][0]]
    # The minimal program's first poll is its pass 1; it reads the VM's CPU
    # time on its passes 10, 20, …
    every_minimal_poll = [r for r in harness.read_probe_log(minimal_log)
                          if r["kind"] == "run" and r["subcommand"] == "showvminfo"]
    minimal_numbered = [(i + 1, r) for i, r in enumerate(every_minimal_poll)
                        if window_start + 0.1 <= r["start"] <= minimal_samples[-1][0]]
    minimal_polls = [r for _, r in minimal_numbered]
    thread_share = {k: threads_end[k] - threads_start[k] for k in threads_end if k in threads_start}
    placement = placement_ratios(shuffler, samples, minimal_samples) if shuffler else None
    report_idle(results, inst, polls, samples, (stat_start, stat_end), thread_share, memory,
                processes, floor,
                pass_costs(minimal_polls, minimal_samples, [n for n, _ in minimal_numbered]),
                (vm_threads, log_size), pass_numbers(inst, polls), placement)


def placement_ratios(shuffler, samples, minimal_samples):
    """kavlor's CPU over the minimal program's in each pair of placement
    rounds (each program once on either pair of CPUs), and the rounds held."""
    starts = [r[0] for r in shuffler.rounds] + [samples[-1][0]]
    ratios = []
    for i in range(0, len(starts) - 2, 2):
        a, b = starts[i], starts[i + 2]
        own = [cpu_at(samples, t) for t in (a, b)]
        other = [cpu_at(minimal_samples, t) for t in (a, b)]
        if None in own or None in other or other[1] <= other[0]:
            continue
        ratios.append((own[1] - own[0]) / (other[1] - other[0]))
    return ratios, len(shuffler.rounds)


def pass_costs(polls, samples, numbers=None):
    """CPU of kavlor's threads in each pass: between the moments just before
    two successive polls (each pass starts with its poll). With `numbers`
    (the pass number of each poll), (number, cost) pairs."""
    costs = []
    for i, (a, b) in enumerate(zip(polls, polls[1:])):
        start, end = cpu_at(samples, a["start"] - 0.05), cpu_at(samples, b["start"] - 0.05)
        if start is not None and end is not None:
            costs.append(end - start if numbers is None else (numbers[i], end - start))
    return costs


def pass_numbers(inst, polls):
    """The number kavlor gives each of these polls' passes (its first
    supervision pass is 1; every tenth adds up the VM's CPU time), or None
    when the first pass cannot be told."""
    every = inst.polls()
    starts = inst.runs_of("startvm")
    first = first_supervision_pass(every, starts[0]["end"]) if starts else None
    if first is None:
        return None
    return [every.index(p) - first + 1 for p in polls]


def report_idle(results, inst, polls, samples, stats, thread_share, memory, processes, floor,
                minimal_numbered, vm, numbers, placement):
    costs = pass_costs(polls, samples)
    minimal_costs = [c for _, c in minimal_numbered]
    if len(costs) < 20:
        raise SystemExit("bench: only %d passes measured; see %s" % (len(costs), inst.dir))
    if len(minimal_costs) < 20:
        raise SystemExit("bench: only %d passes of the minimal program measured; see %s"
                         % (len(minimal_costs), inst.dir))
    minimal_cpu = sum(minimal_costs) / len(minimal_costs)
    floor_cpu = median(floor["alone"])
    # The floor's "shell" and "probe" runs both go through `sh -c`; their
    # difference is what the probe itself adds to every VBoxManage run.
    probe = median(floor["probe"]) - median(floor["shell"])
    own = sum(costs) / len(costs)
    vbm = sum(p["cpu"] for p in polls[:-1]) / len(costs)
    stat_start, stat_end = stats
    children = None
    if stat_start and stat_end:
        # The counters cover the whole sampling window, a little more than
        # the passes between the first and the last poll.
        period = (polls[-1]["start"] - polls[0]["start"]) / len(costs)
        window = samples[-1][0] - samples[0][0]
        children = (stat_end[1] - stat_start[1]) / (window / period)
    if numbers is not None:
        numbered = pass_costs(polls, samples, numbers)
        tenth = [c for n, c in numbered if n % 10 == 0]
        others = [c for n, c in numbered if n % 10 != 0]
        which = "the passes kavlor numbers 10, 20, …"
    if numbers is None or not tenth:
        by_phase = {}
        for i, c in enumerate(costs):
            by_phase.setdefault(i % 10, []).append(c)
        tenth_phase = max(by_phase, key=lambda k: statistics.median(by_phase[k]))
        tenth = by_phase[tenth_phase]
        others = [c for i, c in enumerate(costs) if i % 10 != tenth_phase]
        which = "the pass phase (mod 10) whose median costs most"
    results.targets["own_vs_minimal"] = own / minimal_cpu
    results.targets["tenth_vs_others"] = median(tenth) / median(others)

    results.heading("Supervision overhead (one kavlor, idle VM)")
    results.add("passes measured", "%d" % len(costs), "successive state polls seen by the probe")
    results.add("floor: one `showvminfo` run alone", ms(floor_cpu),
                "median user+system CPU of %d runs of `VBoxManage showvminfo VM "
                "--machinereadable` against the same VM, a quarter second apart"
                % len(floor["alone"]))
    results.add("the VM", "%d threads beside its main one; VBox.log %d KB, growing"
                % (vm[0] - 1, vm[1] // 1000),
                "the stand-in's VM process (`vm-threads %d`) and its log at the end of the window: "
                "a guest that wrote some 370 KB of log lines at boot and one every 0.7 s since"
                % VM_THREADS)
    results.add("minimal program's CPU per pass", "%s = %.2f × floor" % (ms(minimal_cpu),
                                                                       minimal_cpu / floor_cpu),
                "bench/minimal_pass.cpp, run beside kavlor in the same window on the same VM: the "
                "two 0.1 s timers (the second looking at the client's three channels at each "
                "tick), the VM process check, one `showvminfo` spawned and read, the status "
                "message, the new bytes of VBox.log with its guest lines copied, the file "
                "probes, the CPU read every tenth pass, the sleep (schedstat, %d passes)"
                % len(minimal_costs))
    results.add("kavlor's own CPU per pass", "%s = %.3f × the minimal program = %.2f × floor"
                % (ms(own), own / minimal_cpu, own / floor_cpu),
                "run time of all of kavlor's threads (schedstat), excluding its children")
    if placement is None:
        results.add("placement", "left to the scheduler",
                    "fewer than 4 CPUs: the two programs' threads are not moved")
    else:
        ratios, rounds = placement
        if ratios:
            quartiles = (statistics.quantiles(ratios, n=4, method="inclusive")
                         if len(ratios) > 1 else ratios * 3)
            spread = ("pairs of rounds: median %.3f ×, middle half %.3f–%.3f ×, all %.3f–%.3f ×"
                      % (quartiles[1], quartiles[0], quartiles[2], min(ratios), max(ratios)))
        else:
            spread = "no whole pair of rounds"
        results.add("placement", "%d rounds of %.1f s; %s" % (rounds, PLACEMENT_ROUND, spread),
                    "every other round the threads of both programs are moved to 4 CPUs drawn "
                    "afresh and left free there (bench/harness.py, PlacementShuffler); in the "
                    "round between, the two programs swap those CPUs. What a wake-up costs "
                    "depends on the CPU by a fifth and more on this machine, and an idle "
                    "thread keeps its CPU for minutes")
    total_threads = sum(thread_share.values()) or 1.0
    for label in sorted(thread_share):
        results.add("… of which the %s" % label, "%.0f %%" % (100.0 * thread_share[label] / total_threads),
                    "share of the threads' run time over the window")
    results.add("CPU of the VBoxManage runs per pass", "%s = %.2f × floor" % (ms(vbm), vbm / floor_cpu),
                "user+system of each poll's VBoxManage, measured by the probe around it")
    if children is not None:
        results.add("all of kavlor's children per pass", "%s = %.2f × floor"
                    % (ms(children), children / floor_cpu),
                    "cutime+cstime of kavlor (10 ms ticks): probe and VBoxManage (kavlor spawns "
                    "VBoxManage directly, without a shell); the "
                    "probe's own share, %s, measured beside the floor" % ms(probe))
    results.add("kavlor's CPU on the tenth passes", "median %s = %.3f × the other passes' (%d passes)"
                % (ms(median(tenth)), median(tenth) / median(others), len(tenth)),
                "%s: the tenth passes add up the CPU time of the VM's process tree (%d threads); "
                "medians" % (which, vm[0]))
    results.add("kavlor's CPU on the other passes", "median %s" % ms(median(others)), "")
    minimal_tenth = [c for n, c in minimal_numbered if n % 10 == 0]
    minimal_others = [c for n, c in minimal_numbered if n % 10 != 0]
    if minimal_tenth and minimal_others:
        results.add("the minimal program's CPU on its tenth passes",
                    "median %s = %.3f × its other passes' (%d passes)"
                    % (ms(median(minimal_tenth)), median(minimal_tenth) / median(minimal_others),
                       len(minimal_tenth)),
                    "the same measure: its passes 10, 20, … read the VM process's CPU time "
                    "(one /proc stat file of %d threads) and look for the trickle and upload "
                    "files" % vm[0])
    results.add("processes on the machine", "%d" % processes,
                "entries of /proc during the tenth-pass measurement")

    results.heading("Memory of kavlor during supervision")
    results.add("peak resident size", "%d KiB" % memory.get("VmHWM", 0),
                "VmHWM (this build: %s)" % BENCH_BUILD_KIND)
    results.add("resident size at the end", "%d KiB" % memory.get("VmRSS", 0), "VmRSS")
    results.add("virtual size", "%d KiB (peak %d KiB)" % (memory.get("VmSize", 0),
                                                         memory.get("VmPeak", 0)),
                "VmSize, VmPeak (thread stacks and libraries mapped)")

    changes = inst.vm_state_changes()
    results.heading("Responsiveness (one kavlor)")
    suspends = latencies(control_sends(inst, "<suspend/>"), changes, ("Paused",))
    resumes = latencies(control_sends(inst, "<resume/>"), changes, ("Running",))
    add_latency_rows(results, "<suspend/>", "paused", suspends)
    add_latency_rows(results, "<resume/>", "running again", resumes)
    if suspends and resumes:
        results.targets["worst_latency"] = max(suspends + resumes)
    quits = latencies(control_sends(inst, "<quit/>"), changes, ("PoweredOff", "Saved"))
    if quits:
        results.add("<quit/> → VM powered off", "%s (%d request)" % (ms(quits[0]), len(quits)),
                    "client's write to 'PoweredOff' in VBox.log; includes the stand-in's 50 ms "
                    "stopping state; the many-slots runs below end with one each")


def add_latency_rows(results, message, what, values):
    if not values:
        results.add("%s → VM %s" % (message, what), "not measured", "no request was seen to take effect")
        return
    results.add("%s → VM %s" % (message, what),
                "median %s, worst %s (%d requests)" % (ms(median(values)), ms(max(values)), len(values)),
                "client's write into the region (transcript) to the state change in VBox.log")


# ---------------------------------------------------------------- start-up

def startup_scenario(programs, work, results, runs):
    home = os.path.join(work, "startup-home")
    os.makedirs(home)
    startvm, first_pass, waits, completion = [], [], [], []
    for i in range(runs):
        delay = 4.0 + i * 1.0 / max(1, runs)
        image = COMPLETING_IMAGE.format(delay="%.2f" % delay).encode()
        inst = harness.Instance(programs, work, home, "bench_startup_%d" % i, IDLE_JOB, image,
                                [], CLIENT_SETTINGS, timeout=120)
        inst.start()
        try:
            inst.wait(120)
        finally:
            inst.kill()
            harness.power_off_all(programs.vboxmanage, home)
        measured = startup_times(inst)
        if measured:
            startvm.append(measured[0])
            first_pass.append(measured[1])
            waits.append(measured[2])
        done = completion_time(inst)
        if done is not None:
            completion.append(done)
    report_startup(results, startvm, first_pass, waits, completion)


def startup_times(inst):
    """(exec → startvm, exec → first pass, specified waits in between)."""
    records = inst.probe_records()
    execs = [r for r in records if r["kind"] == "exec"]
    starts = inst.runs_of("startvm")
    polls = inst.polls()
    if not execs or not starts:
        return None
    first = first_supervision_pass(polls, starts[0]["end"])
    if first is None:
        return None
    between = [p for p in polls[:first] if p["start"] >= starts[0]["end"]]
    # `start` sleeps one second before each look for the VM's process id;
    # the wait for the VM to come online sleeps one second after each poll
    # that did not find it running (all polls before the last two).
    start_sleeps = max(1, int(between[0]["start"] - starts[0]["end"] + 0.05)) if between else 1
    online_sleeps = max(0, len(between) - 2)
    t0 = execs[0]["wall"]
    return (starts[0]["start"] - t0, polls[first]["start"] - t0,
            float(start_sleeps + online_sleeps))


def completion_time(inst):
    try:
        finished = os.stat(os.path.join(inst.slot, "shared", "finished")).st_mtime
        marker = os.stat(os.path.join(inst.slot, "zivra_finish_called")).st_mtime
    except OSError:
        return None
    return marker - finished


def report_startup(results, startvm, first_pass, waits, completion):
    results.heading("Start-up and the end of a job (%d runs, one at a time)" % len(startvm))
    if startvm:
        net = [f - w for f, w in zip(first_pass, waits)]
        results.add("exec of kavlor → `startvm`", "median %s, worst %s" % (ms(median(startvm)), ms(max(startvm))),
                    "probe: kavlor's exec to the start of the startvm command; no specified wait before it")
        results.add("exec of kavlor → first supervision pass",
                    "median %s, worst %s" % (ms(median(first_pass)), ms(max(first_pass))),
                    "to the first pass's poll, as measured")
        results.add("… minus the specified waits", "median %s, worst %s (waits: median %.0f s)"
                    % (ms(median(net)), ms(max(net)), median(waits)),
                    "less 1 s per sleep of `start` before it looks for the VM's process id, and 1 s "
                    "per sleep of the wait for the VM to come online")
    else:
        results.add("start-up", "not measured", "no run reached its supervision loop")
    if completion:
        net = [c - 7.0 for c in completion]
        results.add("completion file → \"zivra_finish_called\"",
                    "median %s, worst %s" % (ms(median(completion)), ms(max(completion))),
                    "mtimes of the guest's completion file and of the marker")
        results.add("… minus the specified waits (7 s)", "median %s, worst %s" % (ms(median(net)), ms(max(net))),
                    "less the 5 s sleep of `cleanup` and the 2 s that `zivra_finish` leaves the timer "
                    "thread; what is left is up to one pass, the power-off and the VM's removal")


# ---------------------------------------------------------------- many slots

def slots_scenario(programs, work, results, counts, window):
    results.heading("Many slots at once (one VirtualBox home)")
    rows = []
    quits = []
    for count in counts:
        row = run_slots(programs, work, count, window)
        quits += row[-1]
        rows.append(row[:-1])
    base = rows[0]
    for count, own, vbm, worst, med, n in rows:
        results.add("%d instance%s: kavlor CPU per pass per instance" % (count, "s" if count > 1 else ""),
                    "%s = %.2f × the 1-instance figure" % (ms(own), own / base[1]),
                    "schedstat of each kavlor over %d s, divided by its passes, averaged" % window)
        results.add("%d instance%s: VBoxManage CPU per pass per instance" % (count, "s" if count > 1 else ""),
                    "%s = %.2f × the 1-instance figure" % (ms(vbm), vbm / base[2]),
                    "the probe's figures for the polls; the stand-in reads every registered VM's settings")
        results.add("%d instance%s: suspend latency" % (count, "s" if count > 1 else ""),
                    "worst %s, median %s (%d requests)" % (ms(worst), ms(med), n),
                    "client's write to the VM paused, all instances")
    if quits:
        results.add("all instances: <quit/> → VM powered off",
                    "median %s, worst %s (%d requests)" % (ms(median(quits)), ms(max(quits)), len(quits)),
                    "client's write to 'PoweredOff' in VBox.log; includes the stand-in's 50 ms "
                    "stopping state")


def run_slots(programs, work, count, window):
    home = os.path.join(work, "slots-%d-home" % count)
    os.makedirs(home)
    rng = random.Random(count)
    suspend_at = 25.0 + window + count * 0.5
    instances = []
    for i in range(count):
        jitter = rng.random()
        schedule = [(suspend_at + jitter, "suspend"), (suspend_at + 2.5 + jitter, "resume"),
                    (suspend_at + 5.0 + jitter, "suspend"), (suspend_at + 7.5 + jitter, "resume"),
                    (suspend_at + 10.0 + jitter, "quit")]
        instances.append(harness.Instance(programs, work, home, "bench_slots%d_%d" % (count, i),
                                          IDLE_JOB, IDLE_IMAGE, schedule, CLIENT_SETTINGS,
                                          timeout=suspend_at + 120))
    for inst in instances:
        inst.start()
    try:
        if not wait_for_passes(instances, 3, 20.0 + count * 0.5):
            raise SystemExit("bench: not every one of %d instances reached its loop; see %s"
                             % (count, work))
        samplers = [harness.ProcessSampler(inst.kavlor_pid()) for inst in instances]
        t0 = time.time()
        start_cpu = [s.thread_cpu() for s in samplers]
        time.sleep(window)
        t1 = time.time()
        end_cpu = [s.thread_cpu() for s in samplers]
        finish_instances(instances, suspend_at + 60)
    finally:
        for inst in instances:
            inst.kill()
        harness.power_off_all(programs.vboxmanage, home)
    own, vbm, lat, quits = [], [], [], []
    for inst, a, b in zip(instances, start_cpu, end_cpu):
        polls = [p for p in inst.polls() if t0 <= p["start"] <= t1]
        if a is None or b is None or not polls:
            continue
        own.append((b - a) / len(polls))
        vbm.append(sum(p["cpu"] for p in polls) / len(polls))
        changes = inst.vm_state_changes()
        lat += latencies(control_sends(inst, "<suspend/>"), changes, ("Paused",))
        quits += latencies(control_sends(inst, "<quit/>"), changes, ("PoweredOff", "Saved"))
    if not own:
        raise SystemExit("bench: nothing measured with %d instances; see %s" % (count, work))
    return (count, statistics.mean(own), statistics.mean(vbm),
            max(lat) if lat else float("nan"), median(lat), len(lat), quits)


# ---------------------------------------------------------------- builds

def builds_scenario(programs, work, results, variants, passes):
    """Memory of kavlor as each build links it (dynamic and static, x86-64
    and 32-bit x86), the same idle job on each at the same time, each in its
    own VirtualBox home; and the size of each program."""
    if not variants:
        return
    instances = []
    for i, (label, kavlor) in enumerate(variants):
        home = os.path.join(work, "builds-%d-home" % i)
        os.makedirs(home)
        with open(os.path.join(home, "vboxsim.conf"), "w") as f:
            f.write("vm-threads %d\n" % VM_THREADS)
        variant = copy.copy(programs)
        variant.kavlor = kavlor
        inst = harness.Instance(variant, work, home, "bench_builds_%d" % i, IDLE_JOB, CHATTY_IMAGE,
                                [(passes + 15.0, "quit")], CLIENT_SETTINGS, timeout=passes + 120)
        instances.append((label, kavlor, inst))
    for _, _, inst in instances:
        inst.start()
    memory = {}
    try:
        if not wait_for_passes([inst for _, _, inst in instances], passes, passes + 60):
            raise SystemExit("bench: not every build reached %d passes; see %s" % (passes, work))
        for label, _, inst in instances:
            memory[label] = harness.ProcessSampler(inst.kavlor_pid()).memory()
        finish_instances([inst for _, _, inst in instances], passes + 60)
    finally:
        for _, _, inst in instances:
            inst.kill()
            harness.power_off_all(programs.vboxmanage, inst.home)
    results.heading("Memory and size of kavlor as each build links it (Release, %d passes)" % passes)
    for label, kavlor, _ in instances:
        m = memory.get(label, {})
        results.add("%s: peak resident size" % label,
                    "%d KiB (%d KiB at the end)" % (m.get("VmHWM", 0), m.get("VmRSS", 0)),
                    "VmHWM and VmRSS after %d supervision passes of the idle job (40-thread VM, "
                    "growing log)" % passes)
        results.targets["rss:" + label] = m.get("VmHWM", 0)
        check = os.path.join(os.path.dirname(os.path.dirname(kavlor)), "check", "kavlor-check")
        for name, program in (("kavlor", kavlor), ("kavlor-check", check)):
            if not os.path.exists(program):
                continue
            stripped = os.path.exists(program + ".sym")
            results.add("%s: %s program size" % (label, name),
                        "%d bytes%s" % (os.path.getsize(program), ", stripped" if stripped else ""),
                        "the release program, its symbols in %s.sym beside it (%d bytes)"
                        % (name, os.path.getsize(program + ".sym")) if stripped
                        else "as linked, with its symbol table")


def target_rows(results):
    """The targets, each with the figure of this run it is judged on."""
    t = results.targets
    rows = []

    def row(target, value, met):
        rows.append((target, value, "met" if met else "**not met**"))

    if "own_vs_minimal" in t:
        row("kavlor's own CPU per pass at most 1.02 × the minimal program's",
            "%.3f ×" % t["own_vs_minimal"], t["own_vs_minimal"] <= 1.02)
    for key in sorted(k for k in t if k.startswith("rss:") and "static" in k):
        row("peak resident size at most 2 MiB: %s" % key[4:], "%d KiB" % t[key], t[key] <= 2048)
    if "tenth_vs_others" in t:
        row("the tenth pass within 5 %% of the others (%d-thread VM process)" % (VM_THREADS + 1),
            "%+.1f %%" % (100.0 * (t["tenth_vs_others"] - 1)), t["tenth_vs_others"] <= 1.05)
    if "worst_latency" in t:
        row("suspend → paused and resume → running at most 1.2 s, worst case",
            ms(t["worst_latency"]), t["worst_latency"] <= 1.2)
    lines = ["| Target | This run | |", "|---|---|---|"]
    lines += ["| %s | %s | %s |" % r for r in rows]
    return "\n".join(lines)


# ---------------------------------------------------------------- output

def machine_description():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            memory = "%.1f GiB" % (int(f.readline().split()[1]) / 1048576.0)
    except (OSError, ValueError, IndexError):
        pass
    load = "%.2f %.2f %.2f" % os.getloadavg()
    return [
        "- Processor: %s, %d online" % (model or platform.processor() or "unknown", os.cpu_count()),
        "- Memory: %s" % memory,
        "- System: %s %s (%s)" % (platform.system(), platform.release(), platform.machine()),
        "- Load average at the start: %s; processes: %d" % (load, harness.process_count()),
        "- Date: %s" % time.strftime("%Y-%m-%d %H:%M:%S %Z"),
    ]


OWN_SECTIONS = ("Machine", "Targets", "Figures", "Notes")


def other_sections(path):
    """The sections of an earlier results file that bench/run does not write
    (results of other benchmarks), kept as they stand."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return []
    kept, keep = [], False
    for line in text.splitlines():
        if line.startswith("## "):
            keep = line[3:].strip() not in OWN_SECTIONS
        if keep:
            kept.append(line)
    return kept


def write_results(path, machine, results, settings, elapsed):
    kept = other_sections(path)
    text = ["# kavlor benchmark results", "",
            "Written by `bench/run` (%s; %.0f s in all). Each figure was measured in this one "
            "run; ratios compare figures of the same run, since the machines are shared and noisy."
            % (settings, elapsed), "",
            "## Machine", ""] + machine + ["", "## Targets", "", target_rows(results), "",
                                           "## Figures", "", results.table(), ""]
    if results.notes:
        text += ["## Notes", ""] + ["- " + n for n in results.notes] + [""]
    if kept:
        text += kept + [""]
    with open(path, "w") as f:
        f.write("\n".join(text))


def main():
    global VM_THREADS
    parser = argparse.ArgumentParser(description="kavlor's benchmarks")
    parser.add_argument("--build", required=True, help="build tree with kavlor, the stand-ins and the probe")
    parser.add_argument("--results", required=True, help="where to write the table (results.md)")
    parser.add_argument("--passes", type=int, default=300,
                        help="idle passes measured (at least 120; the default gives 30 tenth passes)")
    parser.add_argument("--requests", type=int, default=20, help="suspend and resume requests")
    parser.add_argument("--startup-runs", type=int, default=5)
    parser.add_argument("--slots", default="1,8,32", help="instance counts of the many-slots runs")
    parser.add_argument("--slot-window", type=int, default=30, help="seconds measured per slot count")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL=PROGRAM",
                        help="a kavlor of another build whose memory and size are measured")
    parser.add_argument("--vm-threads", type=int, default=40,
                        help="threads of the stand-in's VM process beside its main one")
    parser.add_argument("--variant-passes", type=int, default=20,
                        help="passes each build runs before its memory is read")
    args = parser.parse_args()
    VM_THREADS = args.vm_threads

    began = time.time()
    work = tempfile.mkdtemp(prefix="kavlor-bench.")
    programs = harness.Programs(args.build, work)
    results = Results()
    machine = machine_description()
    try:
        idle_scenario(programs, work, results, args.passes, args.requests)
        startup_scenario(programs, work, results, args.startup_runs)
        slots_scenario(programs, work, results, [int(c) for c in args.slots.split(",")],
                       args.slot_window)
        builds_scenario(programs, work, results,
                        [tuple(v.split("=", 1)) for v in args.variant], args.variant_passes)
    finally:
        if args.keep:
            print("bench: files kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    table = results.table()
    print("\n".join(machine))
    print()
    print(target_rows(results))
    print()
    print(table)
    settings = "%d idle passes, %d suspend and resume requests, %d start-up runs, slots %s for %d s" % (
        args.passes, args.requests, args.startup_runs, args.slots, args.slot_window)
    write_results(args.results, machine, results, settings, time.time() - began)
    print("\nwritten to " + args.results)


if __name__ == "__main__":
    main()
