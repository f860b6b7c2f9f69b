// The hunks of an open CHD: what its decoders share, and a decoder of its own for each
// thread that decodes them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "disc/chd/chd_map.h"
#include "disc/chd/codecs.h"
#include "disc/chd/decode_ahead.h"
#include "disc/source.h"

// A CHD as its header and map describe it: fixed once the file is open.
struct chd_file {
  source_ptr file;
  std::array<const chd_codec*, 4> codecs{};  // nullptr for a slot no hunk may use
  std::uint32_t hunk_size = 0;
  std::uint32_t frames_per_hunk = 0;
  std::vector<map_entry> map;  // the hunks a read may need, from hunk 0 on
  bool has_crc = true;         // stored hunks of an uncompressed CHD carry no CRC
};

// A decoder of f's hunks with buffers of its own, reading f.file while it holds file_lock,
// which the decoders of one file share; nullptr when memory is short. A hunk that fails its
// CRC, its codec or its read decodes to -601, one that memory is short for to -503. f and
// file_lock outlive it.
std::unique_ptr<hunk_decoder> chd_hunk_decoder(const chd_file& f, std::mutex& file_lock);
