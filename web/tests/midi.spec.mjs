// MIDI files on the page: Save MIDI writes the file mmlconv-file --midi
// writes for the result, and Open file takes a MIDI file as a song (its
// voices the tracks, volumes on the small scale) that plays the file's notes.
import { readFile } from 'node:fs/promises';

import { expect, paste, runFileProgram, settled, test } from './fixtures.mjs';

const kSong = 't150 l8 V8 c4.&c d+ r > n60,\no3 V12 c2 e4 r16 g16';

async function saveMidi(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Save MIDI' }).click(),
  ]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

test('Save MIDI saves the file mmlconv-file --midi writes for the result', async ({ open }) => {
  const page = await open();
  await paste(page, kSong);
  await settled(page);
  const saved = await saveMidi(page);
  expect(saved.name).toBe('converted.mid');
  const reference = runFileProgram(Buffer.from(kSong), ['-q', '--midi', '-', '-']).stdout;
  expect(saved.bytes.equals(reference), 'the saved bytes are mmlconv-file\'s').toBe(true);
  await expect(page.locator('#status')).toContainText('Saved the notes of the result as converted.mid.');
});

test('a MIDI file opened is a song that plays its notes, with what was left out said', async ({ open }) => {
  const page = await open();
  // The song's notes through a MIDI file.
  const midi = runFileProgram(Buffer.from(kSong), ['-q', '--midi', '-', '-']).stdout;
  expect(midi.subarray(0, 4).toString()).toBe('MThd');
  await page.getByLabel('Open file').setInputFiles({ name: 'song.mid', mimeType: 'audio/midi', buffer: midi });
  await settled(page);
  const song = await page.getByLabel('MML to convert').inputValue();
  expect(song.startsWith('MML@')).toBe(true);
  // What each note sounds like (start, length, pitch, volume: the last four
  // columns), whatever its track and song.
  const heard = (text) => runFileProgram(Buffer.from(text), ['-q', '--input-notes', '-']).stdout.toString('utf8')
    .trim().split('\n').map((line) => line.split('\t').slice(-4).join(' ')).sort();
  expect(heard(song), 'the song plays the file\'s notes').toEqual(heard(kSong));
  await expect(page.locator('#file-note')).toContainText('Opened song.mid as the song song.mml');

  await page.getByLabel('Open file').setInputFiles({ name: 'cut.mid', mimeType: 'audio/midi',
    buffer: midi.subarray(0, 30) });
  await expect(page.locator('#file-note')).toContainText('Could not open cut.mid: it is no MIDI file that can be read: byte');
  expect(await page.getByLabel('MML to convert').inputValue(), 'the song shown stays').toBe(song);
});
