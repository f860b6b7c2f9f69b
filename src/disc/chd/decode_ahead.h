// Hunks of a compressed disc image, decoded once and kept while they are needed, and, where
// the machine has cores to spare, decoded ahead of the reader in parallel.
//
// The reader asks for hunks one at a time, and says with each how far its read goes on.
// Each request queues the hunks after it up to there, in a small bounded window, for worker
// threads; the reader decodes what no worker has taken yet itself, so it never waits for a
// queue. Nothing past the read is queued: a run's next read often skips ahead of where the
// last one ended (a pass reads some entries and leaves others to a later pass), so hunks
// guessed at past it are mostly decoded for nothing, and on a slow medium their reads delay
// the ones the reader waits for. A few hunks read last stay kept, for the reads that come
// back to them (a palette after its pictures), and two that came back after they had been let
// go (the directories every lookup of a file reads). Memory is bounded by the number of slots,
// whatever the image: the window, the hunk in use, the kept and the returning ones and those
// the workers may still be finishing; the window holds at most 4 MiB of hunks.
//
// What a hunk decodes to depends only on the hunk, so the bytes the reader gets are the same
// with any number of workers, none included.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "disc/chd/decode_ahead_workers.h"

struct hunk_decoder {
  virtual ~hunk_decoder() = default;
  // Decodes hunk h into out, which holds the hunk size, writing every byte of it when it
  // succeeds. Returns 0 or a status (-601 for a hunk that cannot be read or decoded, -503
  // when memory is short). Called from one thread at a time per decoder; never throws, as
  // it may run on a worker thread.
  virtual std::int32_t decode(std::uint32_t h, std::uint8_t* out) = 0;
};

// Makes a decoder, or returns nullptr when memory is short; never throws.
using decoder_maker = std::function<std::unique_ptr<hunk_decoder>()>;

// Makes the buffer of a hunk, n bytes, or returns nullptr when memory is short; never throws.
// The cache's own is new (std::nothrow); a test puts in one that fails.
using hunk_allocator = std::unique_ptr<std::uint8_t[]> (*)(std::size_t n);

class decode_ahead {
 public:
  // For hunks 0 to hunks - 1 of hunk_size bytes each. Makes a decoder for the reader and one
  // for each worker; starts fewer workers where the system gives no more threads or memory
  // for no more decoders. A reader's decoder that could not be made is made when a hunk is
  // next decoded. allocate makes the hunks' buffers; nullptr for new (std::nothrow).
  decode_ahead(std::uint32_t hunks, std::uint32_t hunk_size, std::uint32_t workers,
               const decoder_maker& make, hunk_allocator allocate = nullptr);
  ~decode_ahead();
  decode_ahead(const decode_ahead&) = delete;
  decode_ahead& operator=(const decode_ahead&) = delete;

  // Hunk h (below hunks), decoded: *bytes points at its hunk_size bytes until the next call.
  // The read that wants h goes on to hunk last (h, or any hunk below it, when it ends in h):
  // the hunks after h up to last, as many as the window holds, are decoded ahead. Returns 0,
  // or the decoder's status, or -503 when memory for the hunk or the decoder is short, after
  // which the hunk is decoded afresh when asked for again (a read error may not recur);
  // -501 for h not below hunks or a null bytes.
  std::int32_t get(std::uint32_t h, const std::uint8_t** bytes, std::uint32_t last = 0);

  std::uint32_t workers() const { return static_cast<std::uint32_t>(threads_.size()); }

 private:
  // No hunk, or no slot.
  static constexpr std::uint32_t none = UINT32_MAX;

  enum class state : std::uint8_t { empty, queued, busy, done };
  struct slot {
    std::uint32_t hunk = none;
    state st = state::empty;
    std::int32_t status = 0;
    std::uint64_t used = 0;                 // when the reader last had it
    bool returning = false;                 // came back after it was let go
    std::unique_ptr<std::uint8_t[]> bytes;  // made when the slot is first used

    // Holds no hunk, and forgets whether the one it held had come back; keeps its buffer.
    void empty() {
      hunk = none;
      st = state::empty;
      returning = false;
    }
  };

  std::uint32_t find(std::uint32_t h) const;
  std::uint32_t victim(std::uint32_t h, std::uint32_t keep) const;
  void take_slot(std::uint32_t i, std::uint32_t h);
  void queue_ahead(std::uint32_t h, std::uint32_t last, std::uint32_t current);
  void decode_on_reader(slot& s, std::unique_lock<std::mutex>& lock);
  void work(hunk_decoder* decoder);

  std::unique_ptr<hunk_decoder> make_decoder() const;
  std::uint8_t* buffer(slot& s);

  std::uint32_t hunks_;
  std::uint32_t hunk_size_;
  std::uint32_t window_;  // hunks queued ahead of the one asked for, at most
  std::vector<slot> slots_;
  std::array<std::uint32_t, 256> gone_;  // the hunks let go last, to know those that come back
  std::uint32_t gone_next_ = 0;
  std::uint64_t clock_ = 0;
  decoder_maker make_;
  hunk_allocator allocate_;
  std::unique_ptr<hunk_decoder> own_;  // the reader's; only the reader's thread touches it
  std::vector<std::unique_ptr<hunk_decoder>> worker_decoders_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable work_cv_;  // a hunk was queued, or the workers are to stop
  std::condition_variable done_cv_;  // a worker finished a hunk
  bool stop_ = false;
};
