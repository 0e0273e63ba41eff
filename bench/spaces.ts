// A cloud space of 2,000 works in 200 folders: from the answer of the space to the table laid out
// and painted, and one search or sort keystroke until the rows are laid out again.
import "../ui/style/main.css";
import "../ui/cloud/cloud.css";
import markup from "../ui/index.html?raw";
import { cloud, initSpaces, renderSpacePage, toLoadedSpace } from "../ui/cloud/spaces";
import { invoke } from "../ui/shell/bridge";

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(2);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(2)} ms (n=${s.length})`;
}

const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

function answer(): unknown {
  const now = Date.now();
  const folders = [];
  for (let i = 0; i < 200; i++) {
    // 20 top-level folders, each with 9 below it.
    const top = Math.floor(i / 10) * 10;
    folders.push({ id: `f${i}`, name: `文件夹 ${i}`, parentId: i % 10 === 0 ? null : `f${top}`, updatedAt: new Date(now - i * 60_000).toISOString() });
  }
  const works = [];
  for (let i = 0; i < 2000; i++) {
    works.push({
      id: `w${i}`, name: `第${i}集`, folderId: i < 100 ? null : `f${i % 200}`, version: 1 + (i % 3), size: 1_000_000 + i * 997,
      updatedAt: new Date(now - i * 37_000).toISOString(), updatedBy: { name: "小明", tail: "1234" }, deletedAt: null,
    });
  }
  return {
    space: { id: "s1", name: "大空间", kind: "shared", role: "owner", enabled: true, quota: 2 ** 31, used: 2 ** 30, members: 3, maxMembers: 5, owner: { name: "我", tail: "0001" } },
    folders,
    works,
  };
}

async function main(): Promise<void> {
  const doc = new DOMParser().parseFromString(markup, "text/html");
  const home = document.importNode(doc.getElementById("home")!, true);
  document.body.append(home);
  home.style.height = "100vh";
  initSpaces(async () => {}, () => {});
  document.getElementById("view-local")!.hidden = true;
  document.getElementById("view-cloud")!.hidden = false;
  const text = JSON.stringify(answer());
  const rows = document.getElementById("cloud-rows")!;
  const paints: number[] = [];
  const scripts: number[] = [];
  for (let round = 0; round < 12; round++) {
    const t0 = performance.now();
    cloud.loadedSpace = toLoadedSpace(JSON.parse(text));
    cloud.spaces = [cloud.loadedSpace];
    renderSpacePage();
    scripts.push(performance.now() - t0);
    document.getElementById("cloud-main")!.hidden = false;
    void rows.offsetHeight;
    await frame();
    paints.push(performance.now() - t0);
  }
  const search = document.getElementById("cloud-search") as HTMLInputElement;
  const keys: number[] = [];
  const typed = ["第", "第1", "第12", "第123", "第12", "第1", "第", ""];
  for (let round = 0; round < 8; round++) {
    for (const t of typed) {
      const t0 = performance.now();
      search.value = t;
      search.dispatchEvent(new Event("input", { bubbles: true }));
      void rows.offsetHeight;
      keys.push(performance.now() - t0);
      await frame();
    }
  }
  // Sorting inside a folder of the space (top-level folder f0 shows 9 folders and 10 works).
  cloud.folder = "f0";
  const sorts: number[] = [];
  const heads = ["name", "size", "time"];
  for (let round = 0; round < 20; round++) {
    for (const k of heads) {
      const t0 = performance.now();
      (document.querySelector(`[data-sortby="${k}"]`) as HTMLElement).click();
      void rows.offsetHeight;
      sorts.push(performance.now() - t0);
      await frame();
    }
  }
  // Sorting the whole space while searching "第" (2,000 rows).
  search.value = "第";
  search.dispatchEvent(new Event("input", { bubbles: true }));
  const bigSorts: number[] = [];
  for (let round = 0; round < 4; round++) {
    for (const k of heads) {
      const t0 = performance.now();
      (document.querySelector(`[data-sortby="${k}"]`) as HTMLElement).click();
      void rows.offsetHeight;
      bigSorts.push(performance.now() - t0);
      await frame();
    }
  }
  console.log(`BENCH spaces answer to table laid out and painted (2,000 works, 200 folders, root): ${stats(paints.slice(2))} (first ${paints[0].toFixed(1)} ms)`);
  console.log(`BENCH spaces answer to table, script alone: ${stats(scripts.slice(2))}`);
  console.log(`BENCH spaces search keystroke to rows laid out: ${stats(keys)}`);
  console.log(`BENCH spaces sort click in a folder to rows laid out: ${stats(sorts)}`);
  console.log(`BENCH spaces sort click over 2,000 search results: ${stats(bigSorts)}`);
  await invoke("exit_app", { code: 0 });
}

main().catch(async (e) => {
  console.log(`BENCH spaces failed: ${e instanceof Error ? e.message : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
