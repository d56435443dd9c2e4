// Generates fs_golden.txt: Node's error names, codes and messages for the
// file-system and descriptor scenarios of tests/runtime/host/fs_golden_test.cpp.
// Each case runs in a fresh folder; "@" stands for it in the messages.
//   node tests/runtime/golden/fs_golden.js > tests/runtime/golden/fs_golden.txt
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'fsgolden-'));
const cases = {
  read_missing: (d) => fs.readFileSync(d + '/missing', 'utf8'),
  write_into_missing_folder: (d) => fs.writeFileSync(d + '/no/f', 'x'),
  append_into_missing_folder: (d) => fs.appendFileSync(d + '/no/f', 'x'),
  write_mode_fraction: (d) => fs.writeFileSync(d + '/f', 'x', { mode: 1.5 }),
  write_mode_too_big: (d) => fs.writeFileSync(d + '/f', 'x', { mode: 4294967296 }),
  write_mode_negative: (d) => fs.writeFileSync(d + '/f', 'x', { mode: -1 }),
  access_missing: (d) => fs.accessSync(d + '/missing'),
  realpath_missing: (d) => fs.realpathSync(d + '/missing'),
  stat_missing: (d) => fs.statSync(d + '/missing'),
  lstat_missing: (d) => fs.lstatSync(d + '/missing'),
  readdir_missing: (d) => fs.readdirSync(d + '/missing'),
  readdir_of_file: (d) => { fs.writeFileSync(d + '/f', ''); fs.readdirSync(d + '/f'); },
  mkdir_existing: (d) => fs.mkdirSync(d),
  mkdir_missing_parent: (d) => fs.mkdirSync(d + '/a/b'),
  mkdir_rec_creates_levels: (d) => { fs.mkdirSync(d + '/a'); fs.mkdirSync(d + '/a/b/c', { recursive: true }); fs.statSync(d + '/a/b/c'); },
  mkdir_rec_through_file: (d) => { fs.mkdirSync(d + '/a'); fs.writeFileSync(d + '/a/b', ''); fs.mkdirSync(d + '/a/b/c', { recursive: true }); },
  mkdir_rec_existing_dir: (d) => fs.mkdirSync(d, { recursive: true }),
  mkdir_rec_onto_file: (d) => { fs.writeFileSync(d + '/f', ''); fs.mkdirSync(d + '/f', { recursive: true }); },
  mkdtemp_missing_folder: (d) => fs.mkdtempSync(d + '/no/x-'),
  unlink_missing: (d) => fs.unlinkSync(d + '/missing'),
  unlink_directory: (d) => fs.unlinkSync(d),
  rmdir_missing: (d) => fs.rmdirSync(d + '/missing'),
  rmdir_not_empty: (d) => { fs.writeFileSync(d + '/f', ''); fs.rmdirSync(d); },
  rmdir_of_file: (d) => { fs.writeFileSync(d + '/f', ''); fs.rmdirSync(d + '/f'); },
  rm_missing: (d) => fs.rmSync(d + '/missing'),
  rm_missing_force: (d) => fs.rmSync(d + '/missing', { force: true }),
  rm_missing_recursive_force: (d) => fs.rmSync(d + '/missing', { recursive: true, force: true }),
  rm_file: (d) => { fs.writeFileSync(d + '/f', ''); fs.rmSync(d + '/f'); fs.statSync(d + '/f'); },
  rm_tree: (d) => { fs.mkdirSync(d + '/t/u', { recursive: true }); fs.writeFileSync(d + '/t/u/f', 'x'); fs.rmSync(d + '/t', { recursive: true }); fs.statSync(d + '/t'); },
  rm_tree_keeps_linked_folder: (d) => { fs.mkdirSync(d + '/out'); fs.writeFileSync(d + '/out/keep', 'x'); fs.mkdirSync(d + '/t/u', { recursive: true }); fs.symlinkSync(d + '/out', d + '/t/u/link'); fs.rmSync(d + '/t', { recursive: true }); fs.statSync(d + '/out/keep'); fs.statSync(d + '/t'); },
  chmod_missing: (d) => fs.chmodSync(d + '/missing', 0o644),
  rename_missing: (d) => fs.renameSync(d + '/missing', d + '/other'),
  rename_dir_onto_file: (d) => { fs.mkdirSync(d + '/x'); fs.writeFileSync(d + '/f', ''); fs.renameSync(d + '/x', d + '/f'); },
  copyfile_missing: (d) => fs.copyFileSync(d + '/missing', d + '/copy'),
  copyfile_into_missing_folder: (d) => { fs.writeFileSync(d + '/f', 'x'); fs.copyFileSync(d + '/f', d + '/no/copy'); },
  copyfile_onto_itself: (d) => { fs.writeFileSync(d + '/f', 'keep'); fs.copyFileSync(d + '/f', d + '/f'); if (fs.readFileSync(d + '/f', 'utf8') !== 'keep') throw new Error('emptied'); },
  copyfile_onto_hard_link: (d) => { fs.writeFileSync(d + '/f', 'keep'); fs.linkSync(d + '/f', d + '/g'); fs.copyFileSync(d + '/f', d + '/g'); if (fs.readFileSync(d + '/f', 'utf8') !== 'keep') throw new Error('emptied'); },
  open_missing: (d) => fs.openSync(d + '/missing', 'r'),
  open_exclusive_existing: (d) => { fs.writeFileSync(d + '/f', ''); fs.openSync(d + '/f', 'wx'); },
  open_bad_flags: (d) => fs.openSync(d + '/f', 'r+x'),
  close_bad_fd: () => fs.closeSync(1000000),
  read_bad_fd: () => fs.readSync(1000000, Buffer.alloc(4), 0, 4, null),
  write_bad_fd: () => fs.writeSync(1000000, Buffer.from('ab'), 0, 2, null),
  write_fd_fraction: () => fs.writeSync(1.5, 'ab'),
  write_fd_negative: () => fs.writeSync(-1, 'ab'),
  read_offset_fraction: (d) => fs.readSync(fs.openSync(d, 'r'), Buffer.alloc(5), 1.5, 1, null),
  read_length_negative: (d) => fs.readSync(fs.openSync(d, 'r'), Buffer.alloc(5), 0, -1, null),
  read_length_too_long: (d) => fs.readSync(fs.openSync(d, 'r'), Buffer.alloc(5), 2, 4, null),
  read_position_fraction: (d) => { fs.writeFileSync(d + '/f', 'x'); fs.readSync(fs.openSync(d + '/f', 'r'), Buffer.alloc(5), 0, 1, 1.5); },
  read_position_below: (d) => { fs.writeFileSync(d + '/f', 'x'); fs.readSync(fs.openSync(d + '/f', 'r'), Buffer.alloc(5), 0, 1, -2); },
  write_offset_fraction: (d) => fs.writeSync(fs.openSync(d + '/f', 'w'), Buffer.alloc(5), 1.5, 1, null),
  write_offset_too_big: (d) => fs.writeSync(fs.openSync(d + '/f', 'w'), Buffer.alloc(5), 6, 0, null),
  write_length_negative: (d) => fs.writeSync(fs.openSync(d + '/f', 'w'), Buffer.alloc(5), 0, -1, null),
  write_length_too_long: (d) => fs.writeSync(fs.openSync(d + '/f', 'w'), Buffer.alloc(5), 2, 4, null),
  write_length_fraction: (d) => fs.writeSync(fs.openSync(d + '/f', 'w'), Buffer.alloc(5), 0, 2.5, null),
};

const tmp = new RegExp(root.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '/[a-z_]+', 'g');
console.log('# Generated by tests/runtime/golden/fs_golden.js under Node ' + process.version + ': case, error name, code, message.');
for (const [name, run] of Object.entries(cases)) {
  const d = path.join(root, name);
  fs.mkdirSync(d);
  let line = 'ok\t-\t-';
  try {
    run(d);
  } catch (e) {
    line = e.name + '\t' + (e.code || '-') + '\t' + String(e.message).replace(tmp, '@');
  }
  console.log(name + '\t' + line);
}
fs.rmSync(root, { recursive: true, force: true });
