// A directory carried out of the guest on a raw disk: the guest packs its
// captured board (and the results beside it) onto the spare virtual disk,
// the host reads the disk's image back. A small archive of our own rather
// than tar: the board's images are large and mostly blank, zeros for a
// disk and 0xFF for the flash, and its 64 KiB pieces of one byte are kept
// as that byte alone (a sparse file's holes are not even read), so the
// guest writes what was captured, not the blank space around it. Modes,
// directories and symlinks are kept.
//
//   "KQHAL-DIRECTORY-ARCHIVE 1\n", then entries, each
//     kind (1 byte: 'd' directory, 'l' link, 'f' file), mode (u32),
//     path length (u32), path (relative),
//     a link: target length (u32), target;
//     a file: size (u64), then pieces until size: 'b' length (u32) bytes,
//             'u' length (u32) byte (the piece holds that byte only),
//             or 'z' length (u64) (a hole of the file, zeros not stored);
//   then 'e'. Numbers little-endian.
#pragma once

#include <string>

namespace kqhal::vm {

// Packs the tree under `dir` into `out` (a file or a disk node). Returns
// false and says why on standard error.
bool pack_directory(const std::string& dir, const std::string& out);

// Unpacks `archive` (a disk image holding one, blank behind it) into
// `dir`, which must not exist. Returns false and says why in `error`.
bool unpack_directory(const std::string& archive, const std::string& dir, std::string& error);

}  // namespace kqhal::vm
