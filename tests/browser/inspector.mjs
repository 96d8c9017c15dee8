// Opens the fsmrun inspector in chromium during a two-device run, steps it, and checks that the
// page shows what the run does: the active state of a machine changes after a step, a variable
// shows its new value, the log and the network traffic arrive (beside the graphs, at 1280×720),
// the filter finds machines, a variable edited from the page holds and the run's replay makes
// the same edit; the run goes on at game speed and the page is still served after it ends, until its Close; in the
// login demo at game speed a breakpoint from the command line pauses the run on the frame its
// state is entered; over a recorded three-device run, seeking back and stepping shows what the
// first pass showed. Saves a screenshot.
//
//   node tests/browser/inspector.mjs --fsmrun build/fsmrun --root . --out build/inspector.png
//
// Exit 77 (skipped) when playwright-core or chromium is missing, except with CI=true, where
// that is a failure.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const root = args.root ?? process.cwd();
const fsmrun = args.fsmrun ?? join(root, "build/fsmrun");
const shot = args.out ?? join(root, "build/inspector.png");
const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const inCi = process.env.CI === "true";

function skip(why) {
  console.log(`browser test: ${why}`);
  process.exit(inCi ? 1 : 77);
}

let chromium;
try {
  const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), "package.json"));
  ({ chromium } = require("playwright-core"));
} catch {
  skip("playwright-core is not installed (scripts/install-deps.sh installs it)");
}
if (!existsSync(chromiumPath)) skip(`no chromium at ${chromiumPath}`);

function fail(message) {
  throw new Error(message);
}

const data = mkdtempSync(join(tmpdir(), "inspector-test-"));
const liveRec = join(data, "live.rec"), liveDump = join(data, "live.dump"), replayDump = join(data, "replay.dump");
// Starts fsmrun with `argv` in `cwd` and waits for the inspector's address on its standard
// error: {proc, url, exited (its exit code, later), out() and err() (what it printed so far)}.
async function serve(argv, cwd = root) {
  const proc = spawn(fsmrun, argv, { cwd, stdio: ["ignore", "pipe", "pipe"] });
  let out = "", err = "";
  proc.stdout.on("data", (d) => { out += d; });
  const exited = new Promise((resolve) => proc.on("exit", (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no inspector address in: ${err}`)), 20000);
    proc.stderr.on("data", (d) => {
      err += d;
      const m = /inspector at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(err);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on("exit", (code) => reject(new Error(`fsmrun ended (${code}) before serving: ${err}`)));
  });
  return { proc, url, exited, out: () => out, err: () => err };
}

const served = await serve(["run", "examples/net_alice.json", "--device", "examples/net_bob.json", "--frames", "600",
                            "--data", data, "--inspect", "0", "--inspect-wait", "--record", liveRec, "--dump", liveDump]);
const { proc: run, url, exited } = served;

// As root (the CI machine) chromium runs only without its sandbox.
const launchArgs = process.getuid?.() === 0 || inCi ? ["--no-sandbox"] : [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: launchArgs });
let ok = false;
try {
  // The smallest screen the page is for.
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });
  await page.waitForFunction(() => document.getElementById("status").textContent === "paused");

  // Every machine of both devices is drawn.
  const cards = await page.locator(".machine").count();
  if (cards !== 9) fail(`expected 9 machines (4 of alice, 5 of bob), the page shows ${cards}`);
  if (await page.locator(".machine svg g.node").count() < 9) fail("the machines' graphs are not drawn");

  const flow = page.locator('.machine[data-device="alice"][data-fsm="Flow"]');
  const active = flow.locator(".active-state");

  // The first step starts the machines: Flow is in its start state, lit in its graph.
  await page.click("#step");
  await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 1");
  const first = await active.textContent();
  if (first !== "Connect") fail(`after one step alice's Flow should be in Connect, the page says ${first}`);
  const lit = await flow.locator("g.node.active title").textContent();
  if (lit !== "s0") fail(`the lit node should be Connect's (s0), it is ${lit}`);

  // Step on until Flow leaves Connect: the page shows the new state and lights the transition.
  let next = first;
  for (let i = 2; i <= 10 && next === first; ++i) {
    await page.click("#step");
    await page.waitForFunction((n) => document.getElementById("frame").textContent === `frame ${n}`, i);
    next = await active.textContent();
  }
  if (next !== "Join") fail(`alice's Flow should move from Connect to Join, the page says ${next}`);
  if (await flow.locator("g.edge.last").count() !== 1) fail("the last transition is not marked");

  // Run to frame 20: alice's tank is armed by then, its hp reads 42.
  await page.fill("#runto-frame", "20");
  await page.click("#runto");
  await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 20" &&
                                   document.getElementById("status").textContent === "paused");
  const hp = await page.locator('.machine[data-device="alice"][data-fsm="Hull"] tr[data-var="hp"] .value').textContent();
  if (hp !== "42") fail(`alice's hp should read 42 at frame 20, the page says ${hp}`);
  const bobHp = await page.locator('.machine[data-device="bob"][data-fsm="Hull"] tr[data-var="hp"] .value').textContent();
  if (bobHp !== "42") fail(`bob's copy of hp should read 42 by frame 20, the page says ${bobHp}`);

  // The log and the traffic between the devices arrived, and the log filters by device.
  await page.waitForSelector("#log .row >> text=alice armed the tank");
  await page.click('.tabs button[data-panel="net-panel"]');
  await page.waitForSelector("#net .row >> text=RPC/Fire");
  await page.click('.tabs button[data-panel="log-panel"]');
  // Beside the graphs, not below them: the log's top is on the first screen.
  const logTop = await page.locator("#log").evaluate((e) => e.getBoundingClientRect().top);
  if (logTop > 720) fail(`the log starts ${logTop} px down, below the first screen`);
  // The filter finds a machine by name.
  await page.fill("#find", "hull");
  if (await page.locator(".machine:visible").count() !== 2) fail("finding 'hull' should show the two Hull machines");
  await page.fill("#find", "");
  await page.selectOption("#log-device", { label: "bob" });
  if (await page.locator("#log .row:visible >> text=alice armed the tank").count() !== 0)
    fail("filtering the log by bob still shows alice's lines");
  await page.selectOption("#log-device", { label: "all devices" });

  await page.screenshot({ path: shot, fullPage: true });
  if (problems.length) fail(`the page threw: ${problems.join("; ")}`);

  // An edit: alice's hp set from the page. It is an input of the run, which its replay makes again.
  const hpCell = page.locator('.machine[data-device="alice"][data-fsm="Hull"] tr[data-var="hp"] .value');
  await hpCell.click();
  await hpCell.locator("input").fill("7");
  await hpCell.locator("input").press("Enter");
  await page.waitForFunction(() => document.querySelector('.machine[data-device="alice"][data-fsm="Hull"] tr[data-var="hp"] .value').textContent === "7",
                             null, { timeout: 5000 }).catch(async () => {
    fail(`the edited hp reads ${await hpCell.textContent()} (${await page.locator("#message").textContent()})`);
  });

  // The keys: "." steps.
  await page.click("h1");  // away from the filter fields, where keys are typing
  await page.keyboard.press(".");
  await page.waitForFunction(() => document.getElementById("frame").textContent === "frame 21");

  // At game speed the rest of the run takes about its frames' time: 600 frames, 10 s at 60 fps.
  await page.selectOption("#speed", "1");
  const before = Number((await page.locator("#frame").textContent()).replace("frame ", ""));
  await page.click("#resume");
  await page.waitForTimeout(500);
  const after = Number((await page.locator("#frame").textContent()).replace("frame ", ""));
  if (!(after > before && after - before < 60)) fail(`at game speed half a second ran ${after - before} frames`);
  await page.selectOption("#speed", "0");

  // The run ends; the page is still served and says so, until it closes it.
  await page.waitForFunction(() => document.getElementById("status").textContent === "run ended", null, { timeout: 15000 });
  if (run.exitCode !== null) fail("fsmrun stopped serving the page when the run ended");
  const again = await page.request.get(url);
  if (again.status() !== 200) fail(`after the run the page answers ${again.status()}`);
  if (!served.out().includes("bob info: bob sees hp 42")) fail("the run's own output is missing bob's check");
  await page.click("#close");
  const code = await exited;
  if (code !== 0) fail(`fsmrun exited ${code}: ${served.err()}`);
  const replayed = spawn(fsmrun, ["replay", liveRec, "--dump", replayDump], { cwd: tmpdir(), stdio: "ignore" });
  const replayedCode = await new Promise((resolve) => replayed.on("exit", (c) => resolve(c)));
  if (replayedCode !== 0) fail(`the replay of the edited run exited ${replayedCode}`);
  const liveText = readFileSync(liveDump, "utf8");
  if (liveText !== readFileSync(replayDump, "utf8")) fail("the replay of the edited run ends elsewhere than the run");
  const aliceHull = JSON.parse(liveText).devices.find((d) => d.name === "alice").fsms.find((f) => f.name === "Hull");
  if (aliceHull.variables.hp !== 7) fail(`the edit did not hold: alice's hp ends at ${aliceHull.variables.hp}`);

  // The login demo at game speed, with a breakpoint from the command line on entering Welcome:
  // the run pauses on exactly the frame Login is there, and the page says why.
  const demoRun = await serve(["run", "examples/demo.json", "--title", "examples/title.json", "--data", data,
                               "--inspect", "0", "--realtime", "--break", "state:Login/Welcome"]);
  const { proc: demo, url: demoUrl, exited: demoExited } = demoRun;
  try {
    await page.goto(demoUrl);
    await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });
    await page.waitForFunction(() => document.getElementById("stopped").textContent.startsWith("stopped at state:Login/Welcome"),
                               null, { timeout: 15000 });
    const stopped = await page.locator("#stopped").textContent();
    const stopFrame = Number(/\(frame (\d+)\)/.exec(stopped)?.[1]);
    const shown = Number((await page.locator("#frame").textContent()).replace("frame ", ""));
    if (stopFrame !== shown) fail(`the breakpoint's frame (${stopped}) is not the frame shown (${shown})`);
    const welcome = await page.locator('.machine[data-fsm="Login"] .active-state').textContent();
    if (welcome !== "Welcome") fail(`paused by the breakpoint, Login should be in Welcome, the page says ${welcome}`);
    if (await page.locator("#speed").inputValue() !== "1") fail("--realtime should start the page's pace at game speed");
    await page.click("#resume");
    await page.waitForFunction(() => document.getElementById("status").textContent === "run ended", null, { timeout: 15000 });
    await page.click("#close");
    const demoCode = await demoExited;
    if (demoCode !== 0) fail(`the demo exited ${demoCode}: ${demoRun.err()}`);
  } finally {
    if (demo.exitCode === null) demo.kill();
  }

  // Time travel over a recorded three-device run: the page at frame 11 after seeking back from
  // the last frame to 10 and stepping once is the page the first pass showed at frame 11; a
  // step back from there shows frame 10 as the seek did.
  const rec = join(data, "three.rec");
  const recorded = spawn(fsmrun, ["run", "examples/net_alice.json", "--device", "examples/net_bob.json", "--device",
                                  "examples/net_carol.json", "--frames", "300", "--data", data, "--record", rec],
                         { cwd: root, stdio: "ignore" });
  const recCode = await new Promise((resolve) => recorded.on("exit", (c) => resolve(c)));
  if (recCode !== 0) fail(`recording the three-device run exited ${recCode}`);
  const replayRun = await serve(["replay", rec, "--inspect", "0", "--inspect-wait"], tmpdir());
  const { proc: replay, url: replayUrl, exited: replayExited } = replayRun;
  const frameIs = (n) => page.waitForFunction((n) => document.getElementById("frame").textContent === `frame ${n}` &&
                                                     document.getElementById("status").textContent === "paused", n);
  // What the page shows of the run: every machine's state and variables, and the log.
  const view = () => page.evaluate(() => ({
    machines: [...document.querySelectorAll(".machine")].map((m) =>
      [m.dataset.device, m.dataset.fsm, m.querySelector(".active-state").textContent,
       ...[...m.querySelectorAll("tr[data-var] .value")].map((v) => v.textContent)].join(" ")),
    log: [...document.querySelectorAll("#log .row")].map((r) => r.textContent),
  }));
  const settled = async () => { await page.waitForTimeout(300); return view(); };
  try {
    await page.goto(replayUrl);
    await page.waitForSelector("body[data-ready=true]", { timeout: 15000 });
    await frameIs(0);
    if (await page.locator("#timeline").isHidden()) fail("a replay's page has no timeline");
    await page.fill("#runto-frame", "11");
    await page.click("#runto");
    await frameIs(11);
    const first = await settled();
    if (!first.log.length) fail("the first pass logged nothing by frame 11");
    await page.click("#resume");
    await page.waitForFunction(() => document.getElementById("status").textContent === "run ended", null, { timeout: 15000 });
    await page.fill("#seek-frame", "10");
    await page.click("#seek");
    await frameIs(10);
    const atTen = await settled();
    await page.click("#step");
    await frameIs(11);
    const again = await settled();
    if (JSON.stringify(again) !== JSON.stringify(first))
      fail(`frame 11 after seeking back differs from the first pass:\n${JSON.stringify(first)}\n${JSON.stringify(again)}`);
    await page.click("#step-back");
    await frameIs(10);
    const back = await settled();
    if (JSON.stringify(back) !== JSON.stringify(atTen)) fail("a step back to frame 10 differs from the seek to frame 10");
    await page.click("#resume");
    await page.waitForFunction(() => document.getElementById("status").textContent === "run ended", null, { timeout: 15000 });
    await page.click("#close");
    const replayCode = await replayExited;
    if (replayCode !== 0) fail(`the replay exited ${replayCode}: ${replayRun.err()}`);
  } finally {
    if (replay.exitCode === null) replay.kill();
  }
  ok = true;
  console.log(`browser test: ok, screenshot in ${shot}`);
} catch (e) {
  console.error(`browser test: ${e.message}`);
  console.error(e.stack.split("\n").find((l) => l.includes("inspector.mjs")) ?? "");
} finally {
  await browser.close();
  if (run.exitCode === null) run.kill();
  rmSync(data, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
