// The hunk cache of compressed images, with and without workers decoding ahead: the bytes
// the reader gets never depend on the workers, each hunk of a sequential read is decoded
// once, nothing is decoded ahead past the read that asks, hunks read lately are kept, a
// failure is reported only as the reader finds it, and memory that is short fails the read
// that needed it, not the process.
#include "disc/chd/decode_ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t hunk_size = 1000;

std::uint8_t expected(std::uint32_t h, std::uint32_t i) {
  return static_cast<std::uint8_t>(h * 31 + i * 7 + (h >> 8));
}

constexpr std::uint32_t most_hunks = 1000;

struct counts {
  std::atomic<std::uint32_t> decodes{0};
  std::array<std::atomic<std::uint32_t>, most_hunks> of{};  // decodes of each hunk
  std::atomic<std::uint32_t> made{0};
  std::atomic<std::uint32_t> reader_decodes_of_failing{0};  // of fails_on_workers
};

// Holds the reader's decoder back on hunk 0 until a worker has failed its hunk: the reader
// then finds that hunk decoded, and failed, by a worker, never queued for itself.
struct worker_failure_gate {
  std::mutex m;
  std::condition_variable cv;
  bool worker_failed = false;
  bool timed_out = false;
};

// Hunk h decodes to expected(h, i); `fails` always fails; `fails_on_workers` fails in every
// decoder but the reader's, which is made first.
class fake_decoder final : public hunk_decoder {
 public:
  fake_decoder(counts* c, std::uint32_t fails, std::uint32_t fails_on_workers,
               worker_failure_gate* gate)
      : c_(c),
        reader_(c->made++ == 0),
        fails_(fails),
        fails_on_workers_(fails_on_workers),
        gate_(gate) {}
  std::int32_t decode(std::uint32_t h, std::uint8_t* out) override {
    ++c_->decodes;
    if (h < most_hunks) ++c_->of[h];
    if (gate_ != nullptr && reader_ && h == 0) {
      std::unique_lock<std::mutex> lock(gate_->m);
      if (!gate_->cv.wait_for(lock, std::chrono::seconds(30),
                              [this] { return gate_->worker_failed; })) {
        gate_->timed_out = true;
      }
    }
    if (h == fails_) return -601;
    if (h == fails_on_workers_) {
      if (!reader_) {
        if (gate_ != nullptr) {
          const std::lock_guard<std::mutex> lock(gate_->m);
          gate_->worker_failed = true;
          gate_->cv.notify_all();
        }
        return -601;
      }
      ++c_->reader_decodes_of_failing;
    }
    for (std::uint32_t i = 0; i < hunk_size; ++i) out[i] = expected(h, i);
    return 0;
  }

 private:
  counts* c_;
  bool reader_;
  std::uint32_t fails_, fails_on_workers_;
  worker_failure_gate* gate_;
};

decoder_maker maker(counts* c, std::uint32_t fails = UINT32_MAX,
                    std::uint32_t fails_on_workers = UINT32_MAX,
                    worker_failure_gate* gate = nullptr) {
  return [=] { return std::make_unique<fake_decoder>(c, fails, fails_on_workers, gate); };
}

// Makes decoders while *allowed is above 0, counting it down, and nothing after, as a maker
// does when memory is short.
decoder_maker maker_while(counts* c, std::atomic<std::uint32_t>* allowed) {
  return [=]() -> std::unique_ptr<hunk_decoder> {
    if (allowed->load() == 0) return nullptr;
    --*allowed;
    return std::make_unique<fake_decoder>(c, UINT32_MAX, UINT32_MAX, nullptr);
  };
}

// Hunk buffers that cannot be had while memory_short is set.
std::atomic<bool> memory_short{false};
std::unique_ptr<std::uint8_t[]> allocate_unless_short(std::size_t n) {
  if (memory_short) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]);
}

bool holds(const std::uint8_t* bytes, std::uint32_t h) {
  for (std::uint32_t i = 0; i < hunk_size; ++i) {
    if (bytes[i] != expected(h, i)) return false;
  }
  return true;
}

// A read of the hunks first to last, as a disc's sector source makes it: each hunk asked
// for once, with how far the read goes on. False at the first hunk that fails or does not
// hold its own bytes.
struct hunk_read {
  std::uint32_t first, last;
};

bool read_through(decode_ahead& cache, hunk_read r) {
  for (std::uint32_t h = r.first; h <= r.last; ++h) {
    const std::uint8_t* bytes = nullptr;
    if (cache.get(h, &bytes, r.last) != 0 || !holds(bytes, h)) {
      ADD_FAILURE() << "hunk " << h << " of the read of " << r.first << " to " << r.last;
      return false;
    }
  }
  return true;
}

// Reads as a run makes them: straight on, each read beginning in the hunk the last one
// ended in; backwards a hunk at a time; at random; and the pattern of passes that each read
// some entries and leave the rest to a later pass, which comes back for them.
std::vector<hunk_read> pattern(const std::string& name, std::uint32_t hunks) {
  std::vector<hunk_read> reads;
  if (name == "sequential") {
    for (std::uint32_t h = 0, k = 0; h + 1 < hunks; ++k) {
      const std::uint32_t last = std::min(hunks - 1, h + 1 + k % 7);
      reads.push_back({h, last});
      h = last;
    }
  } else if (name == "backwards") {
    for (std::uint32_t h = hunks; h-- > 0;) reads.push_back({h, h});
  } else if (name == "random") {
    std::mt19937 rng(5);
    for (std::uint32_t k = 0; k < hunks; ++k) {
      const std::uint32_t first = rng() % hunks;
      reads.push_back({first, std::min<std::uint32_t>(hunks - 1, first + rng() % 9)});
    }
  } else if (name == "parts") {
    for (std::uint32_t start = 0; start + 9 <= hunks; start += 9) {
      reads.push_back({start + 4, start + 8});
    }
    for (std::uint32_t start = 0; start + 9 <= hunks; start += 9) {
      reads.push_back({start, start + 4});
    }
  }
  return reads;
}

TEST(decode_ahead_test, gives_every_hunk_its_own_bytes_with_any_number_of_workers) {
  for (const char* name : {"sequential", "backwards", "random", "parts"}) {
    for (const std::uint32_t workers : {0u, 1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(name) + ", workers " + std::to_string(workers));
      counts c;
      decode_ahead cache(200, hunk_size, workers, maker(&c));
      EXPECT_EQ(cache.workers(), workers);
      for (const hunk_read& r : pattern(name, 200)) ASSERT_TRUE(read_through(cache, r));
    }
  }
}

TEST(decode_ahead_test, decodes_each_hunk_of_a_sequential_read_once) {
  for (const std::uint32_t workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    counts c;
    {
      decode_ahead cache(300, hunk_size, workers, maker(&c));
      for (const hunk_read& r : pattern("sequential", 300)) ASSERT_TRUE(read_through(cache, r));
    }
    EXPECT_EQ(c.decodes.load(), 300u);
  }
}

TEST(decode_ahead_test, decodes_ahead_only_what_the_read_goes_on_to) {
  counts c;
  {
    // Hunks 10 on are no part of the read: reading 0 to 9 decodes those ten alone, and a
    // read of hunk 50 alone that one.
    decode_ahead cache(100, hunk_size, 3, maker(&c));
    ASSERT_TRUE(read_through(cache, {0, 9}));
    ASSERT_TRUE(read_through(cache, {50, 50}));
  }
  EXPECT_EQ(c.decodes.load(), 11u);
  for (std::uint32_t h = 10; h < 100; ++h) {
    EXPECT_EQ(c.of[h].load(), h == 50 ? 1u : 0u) << h;
  }
}

// The reads of a run over an archive whose entries of one kind lie between those of
// others: each pass reads its own entries in disc order and skips the rest, and a read
// often begins in the hunk the one before it ended in. With workers, no hunk is decoded that
// the reads do not take, and at most a tenth more decodes than without them (a hunk read
// again may have been let go in one case and kept in the other).
TEST(decode_ahead_test, decodes_no_more_with_workers_than_the_reads_take) {
  std::vector<hunk_read> reads;
  for (std::uint32_t pass = 0; pass < 3; ++pass) {
    for (std::uint32_t start = 0; start + 13 <= 600; start += 12) {
      const std::uint32_t first = start + pass * 4;
      reads.push_back({first, first + 4});      // an entry of five hunks
      reads.push_back({first + 4, first + 4});  // a palette right after it
    }
  }
  std::vector<bool> wanted(600, false);
  std::uint32_t taken = 0;
  for (const hunk_read& r : reads) {
    for (std::uint32_t h = r.first; h <= r.last; ++h) {
      taken += !wanted[h];
      wanted[h] = true;
    }
  }
  std::uint32_t alone = 0;
  for (const std::uint32_t workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    counts c;
    {
      decode_ahead cache(600, hunk_size, workers, maker(&c));
      ASSERT_EQ(cache.workers(), workers);
      for (const hunk_read& r : reads) ASSERT_TRUE(read_through(cache, r));
    }
    for (std::uint32_t h = 0; h < 600; ++h) {
      if (!wanted[h]) {
        EXPECT_EQ(c.of[h].load(), 0u) << "hunk " << h << " is taken by no read";
      }
    }
    if (workers == 0) alone = c.decodes.load();
    EXPECT_LE(c.decodes.load(), alone + alone / 10);
  }
  EXPECT_GE(alone, taken) << "each hunk the reads take is decoded once at least";
  EXPECT_LT(taken, 600u) << "the last hunks are taken by no read";
}

TEST(decode_ahead_test, keeps_the_hunks_read_last) {
  counts c;
  decode_ahead cache(100, hunk_size, 0, maker(&c));
  const std::uint8_t* bytes = nullptr;
  // A palette in hunk 50, pictures in hunks 10 to 13, then the palette again.
  for (const std::uint32_t h : {50u, 10u, 11u, 12u, 13u, 50u, 13u}) {
    ASSERT_EQ(cache.get(h, &bytes), 0);
    ASSERT_TRUE(holds(bytes, h));
  }
  EXPECT_EQ(c.decodes.load(), 5u);
}

// Two directories, in hunks 2 and 90, read again by every lookup of a file, with the reads of
// many other hunks between: each is decoded a second time at most, when it comes back, and
// then kept (with workers, whose window holds more, it may never be let go).
TEST(decode_ahead_test, keeps_the_hunks_that_come_back) {
  for (const std::uint32_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    counts c;
    decode_ahead cache(100, hunk_size, workers, maker(&c));
    for (std::uint32_t lookup = 0; lookup < 6; ++lookup) {
      const std::uint32_t first = 10 + lookup * 12;
      ASSERT_TRUE(read_through(cache, {2, 2}));
      ASSERT_TRUE(read_through(cache, {90, 90}));
      ASSERT_TRUE(read_through(cache, {first, first + 11}));
    }
    EXPECT_LE(c.of[2].load(), 2u);
    EXPECT_LE(c.of[90].load(), 2u);
    // The hunks read last are kept as before.
    ASSERT_TRUE(read_through(cache, {81, 81}));
    EXPECT_EQ(c.of[81].load(), 1u);
  }
}

TEST(decode_ahead_test, a_failed_hunk_is_reported_and_decoded_afresh_when_asked_again) {
  for (const std::uint32_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    counts c;
    decode_ahead cache(40, hunk_size, workers, maker(&c, 7));
    const std::uint8_t* bytes = nullptr;
    for (std::uint32_t h = 0; h < 40; ++h) {
      EXPECT_EQ(cache.get(h, &bytes, 39), h == 7 ? -601 : 0) << h;
      if (h != 7) {
        EXPECT_TRUE(holds(bytes, h));
      }
    }
    const std::uint32_t before = c.decodes.load();
    EXPECT_EQ(cache.get(7, &bytes), -601);
    EXPECT_GT(c.decodes.load(), before);
    EXPECT_EQ(cache.get(8, &bytes), 0);
    EXPECT_TRUE(holds(bytes, 8));
  }
}

TEST(decode_ahead_test, a_failure_on_a_worker_is_tried_again_by_the_reader) {
  counts c;
  worker_failure_gate gate;
  // Asking for hunk 0 for a read of all forty queues 1 to 6 for the two workers; the
  // reader's decoder finishes hunk 0 only once a worker has failed hunk 5, so that the
  // reader comes to 5 failed.
  decode_ahead cache(40, hunk_size, 2, maker(&c, UINT32_MAX, 5, &gate));
  ASSERT_EQ(cache.workers(), 2u);
  const std::uint8_t* bytes = nullptr;
  for (std::uint32_t h = 0; h < 40; ++h) {
    ASSERT_EQ(cache.get(h, &bytes, 39), 0) << h;
    ASSERT_TRUE(holds(bytes, h)) << h;
  }
  EXPECT_FALSE(gate.timed_out) << "no worker failed hunk 5";
  EXPECT_EQ(c.reader_decodes_of_failing.load(), 1u) << "the reader decodes hunk 5 once";
}

TEST(decode_ahead_test, a_decoder_memory_is_short_for_fails_the_read_with_503) {
  struct decoder_case {
    const char* what;
    std::uint32_t workers;
    std::uint32_t allowed;  // decoders made before memory is short
    std::uint32_t workers_started;
  };
  const decoder_case cases[] = {
      {"none for the reader nor the workers", 2, 0, 0},
      {"none for the reader, no workers", 0, 0, 0},
      {"the reader's and one worker's", 3, 2, 1},
  };
  for (const decoder_case& k : cases) {
    SCOPED_TRACE(k.what);
    counts c;
    std::atomic<std::uint32_t> allowed{k.allowed};
    decode_ahead cache(40, hunk_size, k.workers, maker_while(&c, &allowed));
    EXPECT_EQ(cache.workers(), k.workers_started);
    const std::uint8_t* bytes = nullptr;
    if (k.allowed == 0) {
      // Each read tries to make the reader's decoder again.
      EXPECT_EQ(cache.get(5, &bytes, 39), -503);
      EXPECT_EQ(cache.get(5, &bytes, 39), -503);
      allowed = 1;
    }
    for (std::uint32_t h = 5; h < 40; ++h) {
      ASSERT_EQ(cache.get(h, &bytes, 39), 0) << h;
      ASSERT_TRUE(holds(bytes, h)) << h;
    }
  }
}

TEST(decode_ahead_test, a_hunk_memory_is_short_for_fails_the_read_with_503) {
  for (const std::uint32_t workers : {0u, 2u}) {
    SCOPED_TRACE(workers);
    counts c;
    decode_ahead cache(40, hunk_size, workers, maker(&c), allocate_unless_short);
    const std::uint8_t* bytes = nullptr;
    memory_short = true;
    for (std::uint32_t h = 0; h < 10; ++h) EXPECT_EQ(cache.get(h, &bytes, 39), -503) << h;
    memory_short = false;
    // The hunks that failed are decoded afresh, into buffers made now.
    for (std::uint32_t h = 0; h < 40; ++h) {
      ASSERT_EQ(cache.get(h, &bytes, 39), 0) << h;
      ASSERT_TRUE(holds(bytes, h)) << h;
    }
  }
}

TEST(decode_ahead_test, refuses_a_hunk_past_the_last_and_a_null_pointer) {
  counts c;
  decode_ahead cache(40, hunk_size, 2, maker(&c));
  const std::uint8_t* bytes = nullptr;
  EXPECT_EQ(cache.get(40, &bytes), -501);
  EXPECT_EQ(cache.get(UINT32_MAX, &bytes), -501);
  EXPECT_EQ(cache.get(0, nullptr), -501);
  EXPECT_EQ(c.decodes.load(), 0u);
  ASSERT_EQ(cache.get(39, &bytes), 0);
  EXPECT_TRUE(holds(bytes, 39));
}

}  // namespace
