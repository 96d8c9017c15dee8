// Makes docs/inspector.png: a three-device run (the login demo and the network pair) paused at
// frame 41, one back-end call opened.
//
//   node tests/browser/docs-screenshot.mjs --fsmrun build/fsmrun --root . --out docs/inspector.png
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const root = args.root ?? process.cwd();
const { chromium } = createRequire(import.meta.url)("playwright-core");
const data = mkdtempSync(join(tmpdir(), "inspector-shot-"));
const run = spawn(args.fsmrun ?? join(root, "build/fsmrun"),
                  ["run", "examples/demo.json", "--device", "examples/net_alice.json", "--device", "examples/net_bob.json",
                   "--title", "examples/title.json", "--data", data, "--frames", "400", "--inspect", "0", "--inspect-wait"],
                  { cwd: root, stdio: ["ignore", "ignore", "pipe"] });
const url = await new Promise((resolve, reject) => {
  let err = "";
  run.stderr.on("data", (d) => {
    err += d;
    const m = /inspector at (http:\S+)/.exec(err);
    if (m) resolve(m[1]);
  });
  run.on("exit", () => reject(new Error(err)));
});
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true,
                                        args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
const page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
await page.goto(url);
await page.waitForSelector("body[data-ready=true]");
await page.fill("#runto-frame", "40");
await page.click("#runto");
await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 40");
await page.waitForTimeout(1700);  // the highlights of the run so far fade; the step's stay
await page.click("#step");
await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 41");
await page.locator("#calls details").first().evaluate((d) => { d.open = true; });
await page.screenshot({ path: args.out ?? join(root, "docs/inspector.png"), fullPage: true });
await browser.close();
run.kill();
rmSync(data, { recursive: true, force: true });
