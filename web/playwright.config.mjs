// The web page's browser tests (tests/*.spec.mjs), run by web/test with
// Debian's chromium: Playwright never downloads a browser here.
//
//   PROGRAM=build/dev/mmlconv CHROMIUM=/usr/bin/chromium npx playwright test
//
// A failing test leaves a screenshot of its page under MMLCONV_WEB_RESULTS
// (web/test sets it and prints the folder; run by hand, the system's
// temporary folder).
import os from 'node:os';
import path from 'node:path';

import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: 'tests',
  testMatch: '*.spec.mjs',
  fullyParallel: true,
  // Four browsers at most, and no more than the machine has cores for: the
  // pages are measured as they work (the timings the tests print).
  workers: Number(process.env.MMLCONV_WEB_WORKERS ?? Math.max(1, Math.min(4, os.availableParallelism()))),
  // One test holds the page to its promptness (no task over 200 ms after a
  // 5 MB paste); a machine busy with other builds can miss that once. A test
  // that fails twice fails.
  retries: 1,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  forbidOnly: true,
  reporter: [['list']],
  outputDir: process.env.MMLCONV_WEB_RESULTS ?? path.join(os.tmpdir(), 'mmlconv-web-test-results'),
  use: {
    browserName: 'chromium',
    launchOptions: {
      executablePath: process.env.CHROMIUM,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    },
    screenshot: 'only-on-failure',
    trace: 'off',
    video: 'off',
    acceptDownloads: true,
  },
});
