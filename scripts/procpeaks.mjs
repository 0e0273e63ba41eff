// Samples a running host from outside: its thread count, its ffprobe and ffmpeg children and the
// resident memory of the host and its web processes, keeping the peaks. The page under test
// writes the host's pid into PIDFILE (from /proc/self/stat); the peaks go to OUTFILE as JSON,
// rewritten after every sample, until the host is gone or LIMIT seconds have passed.
//   node scripts/procpeaks.mjs PIDFILE OUTFILE [LIMIT]
import fs from "node:fs";

const [pidFile, outFile, limitArg] = process.argv.slice(2);
const limitMs = Number(limitArg ?? 300) * 1000;
const started = Date.now();

const read = (p) => {
  try {
    return fs.readFileSync(p, "utf8");
  } catch {
    return "";
  }
};
const field = (status, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);

function children(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const t of tasks) for (const c of read(`/proc/${pid}/task/${t}/children`).split(" ")) if (c.trim()) out.push(c.trim());
  return out;
}

const peaks = { pid: 0, samples: 0, threads: 0, ffprobe: 0, ffmpeg: 0, hostRssKb: 0, totalRssKb: 0, hostHwmKb: 0 };
const write = () => {
  fs.writeFileSync(outFile + ".tmp", JSON.stringify(peaks));
  fs.renameSync(outFile + ".tmp", outFile);
};

function sample(pid) {
  const status = read(`/proc/${pid}/status`);
  if (!status) return false;
  peaks.samples++;
  peaks.threads = Math.max(peaks.threads, field(status, "Threads"));
  peaks.hostHwmKb = Math.max(peaks.hostHwmKb, field(status, "VmHWM"));
  const hostRss = field(status, "VmRSS");
  peaks.hostRssKb = Math.max(peaks.hostRssKb, hostRss);
  let probes = 0;
  let ffmpegs = 0;
  let total = hostRss;
  for (const c of children(pid)) {
    const comm = read(`/proc/${c}/comm`).trim();
    if (comm === "ffprobe") probes++;
    else if (comm === "ffmpeg") ffmpegs++;
    else if (comm.startsWith("WebKit")) total += field(read(`/proc/${c}/status`), "VmRSS");
  }
  peaks.ffprobe = Math.max(peaks.ffprobe, probes);
  peaks.ffmpeg = Math.max(peaks.ffmpeg, ffmpegs);
  peaks.totalRssKb = Math.max(peaks.totalRssKb, total);
  return true;
}

function tick() {
  if (Date.now() - started > limitMs) return;
  try {
    if (!peaks.pid) {
      peaks.pid = Number.parseInt(read(pidFile), 10) || 0;
      if (peaks.pid) write();
    } else if (sample(peaks.pid)) {
      write();
    } else if (!fs.existsSync(`/proc/${peaks.pid}`)) {
      // The host is gone; a failed read of a live one is only tried again.
      return;
    }
  } catch (e) {
    // A process that ended between two reads, a full disk: the next sample tries again.
    void e;
  }
  setTimeout(tick, 10);
}
tick();
