#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the farm tests.
#
#   slurm_cluster.sh start DIR   start munged, slurmctld and slurmd with
#                                everything under DIR; prints the line
#                                "export SLURM_CONF=DIR/slurm.conf"
#   slurm_cluster.sh stop DIR    stop the daemons started there
#
# Everything lives in DIR: the munge key, socket and state, the generated
# slurm.conf, the spool and state folders, logs and pid files. The ports are
# free ones picked at start, so a system-wide munge or Slurm on the same
# machine is neither used nor disturbed. No cgroup plugins are configured, so
# it runs in a container without systemd. It must run as root (the daemons
# run jobs as the submitting user).
#
# Exit status of start: 0 when the node is idle and takes jobs; 77 when the
# cluster cannot be started here (the reason is printed on stderr), which
# the test runner reports as skipped.
set -uo pipefail

SKIP=77

skip() {
  echo "slurm_cluster: cannot start a cluster here: $*" >&2
  exit "$SKIP"
}

# A TCP port nobody listens on, from the range the kernel does not hand out
# for outgoing connections.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 10000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      if ! grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
        echo "$port"
        return 0
      fi
    fi
  done
  return 1
}

# Waits up to $2 seconds for the command in $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    eval "$1" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}

start() {
  local dir=$1
  [ "$(id -u)" -eq 0 ] || skip "the daemons must be started as root"
  for tool in munged slurmctld slurmd sbatch sinfo scontrol; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (./tavisk.sh installs it)"
  done
  mkdir -p "$dir" || skip "cannot make $dir"
  dir=$(cd "$dir" && pwd)
  chmod 700 "$dir"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" "$dir/tmp"
  chmod 700 "$dir/munge"

  # munge: a fresh key and its own socket.
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  local socket="$dir/munge/munge.socket"
  munged --force --socket="$socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed" >"$dir/log/munged.out" 2>&1 ||
    skip "munged did not start: $(tail -n 3 "$dir/log/munged.log" "$dir/log/munged.out" 2>/dev/null | tr '\n' ' ')"
  wait_for "[ -S '$socket' ]" 10 || skip "munged made no socket"

  local ctldPort slurmdPort
  ctldPort=$(free_port) || skip "no free port"
  slurmdPort=$(free_port) || skip "no free port"
  [ "$ctldPort" != "$slurmdPort" ] || slurmdPort=$((ctldPort + 1))

  # The node as slurmd sees this machine, named "farm1" on 127.0.0.1.
  local nodeLine
  nodeLine=$(slurmd -C 2>/dev/null | head -n 1) || true
  [ -n "$nodeLine" ] || skip "slurmd -C does not describe this machine"
  nodeLine=$(echo "$nodeLine" | sed -e 's/^NodeName=[^ ]*/NodeName=farm1/' \
    -e 's/RealMemory=\([0-9]*\)/RealMemory=\1/')
  # Leave a little memory aside so that the node never counts as short of it.
  local memory
  memory=$(echo "$nodeLine" | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
  [ -n "$memory" ] && nodeLine=$(echo "$nodeLine" |
    sed "s/RealMemory=[0-9]*/RealMemory=$((memory * 9 / 10))/")

  cat >"$dir/slurm.conf" <<EOF
ClusterName=taviskfarm
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/slurmd-%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
TmpFS=$dir/tmp
MailProg=/bin/true
MpiDefault=none
SwitchType=switch/none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=300
$nodeLine NodeHostname=$(hostname -s) NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=farm Nodes=farm1 Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"

  # In the foreground, in their own sessions, so that stop can end exactly
  # these processes.
  setsid slurmctld -D -i -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 </dev/null &
  echo $! >"$dir/slurmctld.run.pid"
  setsid slurmd -D -N farm1 -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 </dev/null &
  echo $! >"$dir/slurmd.run.pid"

  if ! wait_for "scontrol ping | grep -q UP" 30; then
    local why
    why=$(tail -n 5 "$dir/log/slurmctld.log" "$dir/log/slurmctld.out" 2>/dev/null | tr '\n' ' ')
    stop "$dir"
    skip "slurmctld does not answer: $why"
  fi
  # A node that was down from an earlier run comes back.
  if ! wait_for "sinfo -h -n farm1 -o %t | grep -qx idle" 30; then
    scontrol update NodeName=farm1 State=RESUME >/dev/null 2>&1 || true
    if ! wait_for "sinfo -h -n farm1 -o %t | grep -qx idle" 15; then
      local why
      why="node state $(sinfo -h -n farm1 -o '%t %E' 2>&1); $(tail -n 5 "$dir/log/slurmd-farm1.log" "$dir/log/slurmd.out" 2>/dev/null | tr '\n' ' ')"
      stop "$dir"
      skip "the node does not become idle: $why"
    fi
  fi
  echo "export SLURM_CONF=$SLURM_CONF"
}

# Ends one daemon by its pid file: TERM, then KILL after a grace time.
end_process() {
  local file=$1
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  rm -f "$file"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 40); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.25
  done
  kill -KILL "$pid" 2>/dev/null
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  # Jobs still running would keep slurmstepd processes alive.
  if [ -f "$dir/slurm.conf" ] && [ -f "$dir/slurmctld.run.pid" ]; then
    SLURM_CONF="$dir/slurm.conf" scancel --full --user=root >/dev/null 2>&1 || true
  fi
  end_process "$dir/slurmd.run.pid"
  end_process "$dir/slurmctld.run.pid"
  if [ -f "$dir/munge/munged.pid" ]; then
    end_process "$dir/munge/munged.pid"
  fi
  return 0
}

case "${1:-}" in
  start) [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }; start "$2" ;;
  stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
