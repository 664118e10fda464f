"""What the benchmarks stand on: the built programs, slots run by the client
stand-in, the probe records, the process table and the stand-in's VM log.

Every instance gets its own slot, its own client and its own probe record;
all instances of one scenario share one VirtualBox home, as the VMs of one
volunteer share one VirtualBox.
"""

import calendar
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Programs:
    """The programs of one build tree, and a directory of probes that stand
    in their place (bench/exec_probe.cpp)."""

    def __init__(self, build, work):
        self.kavlor = os.path.join(build, "wrapper", "kavlor")
        self.vboxmanage = os.path.join(build, "tools", "vboxmanage", "VBoxManage")
        self.client = os.path.join(build, "tools", "zivra-client", "zivra-client")
        self.minimal = os.path.join(build, "bench", "kavlor_bench_minimal")
        probe = os.path.join(build, "bench", "kavlor_bench_probe")
        for path in (self.kavlor, self.vboxmanage, self.client, probe, self.minimal):
            if not os.access(path, os.X_OK):
                raise SystemExit("bench: %s is missing; bench/run builds it" % path)
        self.probe_dir = os.path.join(work, "probe-bin")
        os.makedirs(self.probe_dir, exist_ok=True)
        # Copies, not links: a program that resolves its own path must still
        # land on the probe.
        for name in ("kavlor", "VBoxManage"):
            shutil.copy(probe, os.path.join(self.probe_dir, name))

    def environment(self, home, probe_log):
        env = dict(os.environ)
        env["PATH"] = self.probe_dir + os.pathsep + env.get("PATH", "")
        env["VBOX_USER_HOME"] = home
        env["KAVLOR_BENCH_PROBE_LOG"] = probe_log
        env["KAVLOR_BENCH_REAL_kavlor"] = self.kavlor
        env["KAVLOR_BENCH_REAL_VBoxManage"] = self.vboxmanage
        return env


def vm_name(result_name):
    return "zivra_" + hashlib.md5(result_name.encode()).hexdigest()[:16]


class Instance:
    """One job: a slot with its job file and disk image, run by one client
    with a schedule, kavlor behind the probe."""

    def __init__(self, programs, work, home, name, job_xml, image, schedule,
                 settings=(), timeout=600):
        self.programs = programs
        self.name = name
        self.vm = vm_name(name)
        self.dir = os.path.join(work, name)
        self.slot = os.path.join(self.dir, "slot")
        self.home = home
        self.probe_log = os.path.join(self.dir, "probe.log")
        self.transcript = os.path.join(self.dir, "transcript.jsonl")
        os.makedirs(self.slot)
        os.makedirs(os.path.join(self.dir, "project"))
        with open(os.path.join(self.slot, "vbox_job.xml"), "w") as f:
            f.write(job_xml)
        image_path = os.path.join(self.slot, "vm_image.vdi")
        with open(image_path, "wb") as f:
            f.write(image)
        os.chmod(image_path, 0o755)
        schedule_path = os.path.join(self.dir, "schedule")
        with open(schedule_path, "w") as f:
            for at, action in schedule:
                f.write("%.3f %s\n" % (at, action))
        self.command = [
            programs.client, "--slot-dir", self.slot, "--result-name", name,
            "--project-dir", os.path.join(self.dir, "project"),
            "--schedule", schedule_path, "--transcript", self.transcript,
            "--app-output", os.path.join(self.dir, "kavlor_output.txt"),
            "--timeout", str(timeout)]
        for key, value in settings:
            self.command += ["--" + key, str(value)]
        self.command += ["--", os.path.join(programs.probe_dir, "kavlor")]
        self.process = None
        self.started_wall = None

    def start(self):
        env = self.programs.environment(self.home, self.probe_log)
        self.client_output = open(os.path.join(self.dir, "client_output.txt"), "w")
        self.started_wall = time.time()
        self.process = subprocess.Popen(self.command, cwd=self.slot, env=env,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self.client_output,
                                        stderr=subprocess.STDOUT)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        finally:
            self.client_output.close()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def probe_records(self):
        return read_probe_log(self.probe_log)

    def kavlor_pid(self):
        for rec in self.probe_records():
            if rec["kind"] == "exec":
                return rec["pid"]
        return None

    def polls(self):
        """The state polls of this instance's kavlor: one per supervision pass."""
        return self.runs_of("showvminfo")

    def runs_of(self, subcommand):
        """The probe's records of VBoxManage runs of one sub-command."""
        return [r for r in self.probe_records()
                if r["kind"] == "run" and r["subcommand"] == subcommand]

    def transcript_events(self):
        return read_transcript(self.transcript)

    def vm_state_changes(self):
        return read_state_changes(os.path.join(self.slot, self.vm, "Logs"))

    def stderr_text(self):
        try:
            with open(os.path.join(self.slot, "stderr.txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def read_probe_log(path):
    """The probe's lines as records: kind "exec" (wall, pid, name, args) or
    "run" (start, end, cpu, status, pid, name, args)."""
    records = []
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return records
    for line in lines:
        parts = line.split()
        if parts[:1] == ["exec"] and len(parts) >= 4:
            records.append({"kind": "exec", "wall": float(parts[1]), "pid": int(parts[2]),
                            "name": parts[3], "args": parts[4:]})
        elif parts[:1] == ["run"] and len(parts) >= 8:
            records.append({"kind": "run", "start": float(parts[1]), "end": float(parts[2]),
                            "cpu": float(parts[3]) + float(parts[4]),
                            "status": int(parts[5]), "pid": int(parts[6]),
                            "name": parts[7], "args": parts[8:],
                            "subcommand": next((a for a in parts[8:] if not a.startswith("-")), "")})
    records.sort(key=lambda r: r.get("start", r.get("wall")))
    return records


def read_transcript(path):
    events = []
    try:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    events.append(json.loads(line))
    except (OSError, ValueError):
        pass
    return events


STAMP = re.compile(r"^(\d+):(\d\d):(\d\d\.\d+) (.*)$")


def read_state_changes(log_dir):
    """The VM's state changes from its VBox.log files, as (wall time, state)
    pairs in order. The log's stamps count from the VM process's start; its
    "Log opened" line gives the wall time of one stamp."""
    changes = []
    names = sorted((n for n in os.listdir(log_dir) if n.startswith("VBox.log")),
                   key=lambda n: -int(n.rsplit(".", 1)[1]) if n[-1].isdigit() else 0) \
        if os.path.isdir(log_dir) else []
    for name in names:
        opened = None
        with open(os.path.join(log_dir, name), errors="replace") as f:
            for line in f:
                m = STAMP.match(line.rstrip("\n"))
                if not m:
                    continue
                stamp = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
                text = m.group(4)
                if text.startswith("Log opened ") and opened is None:
                    opened = parse_utc(text[len("Log opened "):]) - stamp
                elif text.startswith("Console: Machine state changed to '") and opened is not None:
                    changes.append((opened + stamp, text.split("'")[1]))
    return changes


def parse_utc(text):
    """"2024-01-02T03:04:05.123456000Z" as seconds since the epoch."""
    whole, _, fraction = text.strip().rstrip("Z").partition(".")
    seconds = calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S"))
    return seconds + (float("0." + fraction) if fraction else 0.0)


class ProcessSampler:
    """CPU and memory of one process from /proc: its threads' run time
    (schedstat, nanoseconds), the CPU of the children it waited for, and
    its sizes."""

    def __init__(self, pid):
        self.pid = pid

    def thread_cpu(self):
        """Seconds of CPU of all threads of the process, or None once it is gone."""
        total = 0
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except OSError:
            return None
        for tid in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, tid)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return total / 1e9

    def stat_cpu(self):
        """(own user+system, waited-for children's user+system) in seconds."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                text = f.read()
        except OSError:
            return None
        fields = text[text.rindex(")") + 2:].split()
        utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
        return (utime + stime) / CLOCK_TICKS, (cutime + cstime) / CLOCK_TICKS

    def memory(self):
        """VmHWM (peak resident), VmRSS, VmPeak and VmSize in KiB."""
        sizes = {}
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key in ("VmHWM", "VmRSS", "VmPeak", "VmSize"):
                        sizes[key] = int(value.split()[0])
        except OSError:
            pass
        return sizes


def thread_count(pid):
    """Threads of a process (0 when it cannot be read)."""
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except (OSError, TypeError):
        return 0


def process_count():
    return sum(1 for d in os.listdir("/proc") if d.isdigit())


def wait_until(condition, timeout, interval=0.05):
    """Polls condition until it holds (its value) or timeout passes (None)."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() >= deadline:
            return None
        time.sleep(interval)


def child_cpu(argv, env):
    """User + system CPU seconds of one run of argv and the children it waited for."""
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    return usage.ru_utime + usage.ru_stime


def measure_floor(programs, home, vm, rounds, spacing):
    """The cost of one state poll, three ways, as lists of CPU seconds:
    "alone" (`VBoxManage showvminfo VM --machinereadable` run directly),
    "shell" (the same through /bin/sh -c, as popen runs it) and "probe"
    (through the shell and the benchmarks' probe, as kavlor's polls run
    here). The three alternate, `spacing` seconds apart, so that every run
    starts as cold as a poll once a second does."""
    command = 'VBoxManage -q showvminfo "%s" --machinereadable' % vm
    plain = dict(os.environ)
    plain["VBOX_USER_HOME"] = home
    plain["PATH"] = os.path.dirname(programs.vboxmanage) + os.pathsep + plain.get("PATH", "")
    probed = programs.environment(home, os.devnull)
    costs = {"alone": [], "shell": [], "probe": []}
    for _ in range(rounds):
        for kind, argv, env in (
                ("alone", [programs.vboxmanage, "-q", "showvminfo", vm, "--machinereadable"], plain),
                ("shell", ["/bin/sh", "-c", command], plain),
                ("probe", ["/bin/sh", "-c", command], probed)):
            costs[kind].append(child_cpu(argv, env))
            time.sleep(spacing)
    return costs


class ThreadSampler:
    """Run time (schedstat) of each thread of a process, by thread name."""

    def __init__(self, pid):
        self.pid = pid

    def sample(self):
        out = {}
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except OSError:
            return out
        for tid in tasks:
            base = "/proc/%d/task/%s/" % (self.pid, tid)
            try:
                with open(base + "comm") as f:
                    name = f.read().strip()
                with open(base + "schedstat") as f:
                    run = int(f.read().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                continue
            out[tid] = (name, run)
        others = [t for t in out if t != str(self.pid)]
        labels = {str(self.pid): "main thread"}
        for t in others:
            # kavlor has one thread besides the main one: the runtime's timer.
            labels[t] = "runtime's timer thread" if len(others) == 1 else "thread %s (%s)" % (t, out[t][0])
        return {labels[t]: run for t, (_, run) in out.items()}


class PlacementShuffler(threading.Thread):
    """Moves the threads of two processes side by side onto CPUs drawn afresh
    every `round_seconds`, the two swapping their CPUs every other round, and
    frees each thread again a quarter second later, once it has moved (the
    scheduler keeps an idle thread where it last ran). On a virtual machine the CPU a thread happens to sit
    on changes what each of its wake-ups costs by a fifth and more, and an
    idle thread stays there for minutes: left alone, one run of two programs
    compares two draws of that lottery rather than the programs. `rounds`
    holds (start, which CPUs the first process got, the second's)."""

    def __init__(self, first_pid, second_pid, round_seconds, seed=7):
        super().__init__(daemon=True)
        self.pids = (first_pid, second_pid)
        self.round_seconds = round_seconds
        self.cpus = sorted(os.sched_getaffinity(0))
        self.rng = random.Random(seed)
        self.rounds = []
        self.stopping = threading.Event()

    def usable(self):
        return len(self.cpus) >= 4

    def threads_of(self, pid):
        try:
            return sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
        except OSError:
            return []

    def place(self, pid, cpus):
        every = set(self.cpus)
        tids = self.threads_of(pid)
        for i, tid in enumerate(tids):
            try:
                os.sched_setaffinity(tid, {cpus[i % len(cpus)]})
            except OSError:
                pass
        # Each thread moves when it next runs: at its next tick at the latest.
        time.sleep(0.25)
        for tid in tids:
            try:
                os.sched_setaffinity(tid, every)
            except OSError:
                pass

    def run(self):
        drawn = None
        start = time.time()
        while not self.stopping.is_set():
            if drawn is None or len(self.rounds) % 2 == 0:
                drawn = self.rng.sample(self.cpus, 4)
                first, second = drawn[:2], drawn[2:]
            else:
                first, second = second, first
            self.place(self.pids[0], first)
            self.place(self.pids[1], second)
            self.rounds.append((time.time(), first, second))
            next_round = start + len(self.rounds) * self.round_seconds
            self.stopping.wait(max(0.0, next_round - time.time()))

    def stop(self):
        self.stopping.set()
        self.join()


def power_off_all(vboxmanage, home):
    """Powers off every VM still running in that home (after a failed run)."""
    env = dict(os.environ)
    env["VBOX_USER_HOME"] = home
    try:
        out = subprocess.run([vboxmanage, "-q", "list", "runningvms"], env=env,
                             capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return
    for m in re.finditer(r'^"(.*)" \{', out, re.M):
        subprocess.run([vboxmanage, "-q", "controlvm", m.group(1), "poweroff"], env=env,
                       capture_output=True, timeout=60)
