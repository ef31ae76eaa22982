// Split to fit: the page splits a song that will not fit into the parts
// mmlconv-file --split writes, shows each with its tracks against their
// limits and its conversion, copies and plays each, and saves them as the
// same files.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { expect, expectedPage, paste, test } from './fixtures.mjs';

const kSong = 'V12 o5 l8 c4.&d e g r4. n72 g a4 b > c4,\nV8 o4 c e g r8. g16\n   c2. e4,\nV6 o3 l2 c g f c\n';

// The parts mmlconv-file --split writes for song.mml holding `text`.
function referenceParts(text, limits) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'mmlconv-split-'));
  try {
    writeFileSync(path.join(folder, 'song.mml'), text);
    const run = spawnSync(process.env.PROGRAM, ['--split', '--limit', limits, 'song.mml'], { cwd: folder });
    expect(run.status).toBe(0);
    return readdirSync(folder).filter((name) => name !== 'song.mml').sort()
      .map((name) => ({ name, bytes: readFileSync(path.join(folder, name)) }));
  } finally {
    rmSync(folder, { recursive: true });
  }
}

test('Split to fit shows, copies, plays and saves the parts mmlconv-file --split writes', async ({ open, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await open();
  await paste(page, kSong);
  const split = page.getByRole('button', { name: 'Split to fit' });
  await expect(split).toBeDisabled();  // no limits yet
  await page.locator('#limits').fill('30');
  await expect(split).toBeEnabled();
  await split.click();

  const expected = referenceParts(kSong, '30');
  expect(expected.map((part) => part.name)).toEqual(['song.part1.mml', 'song.part2.mml']);
  const items = page.locator('#parts li');
  await expect(items).toHaveCount(2);
  await expect(items.locator('h3')).toHaveText(['Part 1, 0 beats in', 'Part 2, 4 beats in']);
  await expect(items.nth(0).locator('.part-tracks')).toHaveText('track 1: 19 of 30, track 2: 24 of 30, track 3: 17 of 30');
  await expect(items.nth(1).locator('.part-tracks')).toHaveText('track 1: 18 of 30, track 2: 16 of 30, track 3: 17 of 30');
  for (let k = 0; k < 2; ++k) {
    await expect(items.nth(k).locator('.part-text')).toHaveText(expectedPage(expected[k].bytes.toString('utf8')));
  }

  await items.nth(1).getByRole('button', { name: 'Copy' }).click();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expectedPage(expected[1].bytes.toString()));
  await items.nth(1).getByRole('button', { name: 'Play' }).click();
  await expect(page.locator('#player-status')).toHaveText('Playing part 2, converted: 9 notes.');

  // One download a part, each the file mmlconv-file writes.
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await page.getByRole('button', { name: 'Save parts' }).click();
  await expect.poll(() => downloads.length).toBe(2);
  const saved = await Promise.all(downloads.map(async (download) => ({
    name: download.suggestedFilename(), bytes: await readFile(await download.path()),
  })));
  expect(saved).toEqual(expected);

  // A change to the song or its limits takes the parts away.
  await page.locator('#limits').fill('31');
  await expect(page.locator('#parts-panel')).toBeHidden();
});

test('Split to fit says where no cut brings a part within its limits', async ({ open }) => {
  const page = await open();
  await paste(page, 'c c c c c c c c c c c c c c c c,\nc1&c1&c1 c1');
  await page.locator('#limits').fill('5, 12');
  await page.getByRole('button', { name: 'Split to fit' }).click();
  await expect(page.locator('#parts li')).toHaveCount(2);
  await expect(page.locator('#parts li').nth(0)).toHaveAttribute('data-over-limit', '');
  await expect(page.locator('#parts li .over')).toHaveText(['track 1: 12 of 5', 'track 2: 16 of 12']);
  await expect(page.locator('#parts-note')).toContainText('1 part over a limit where no cut helps');
});
