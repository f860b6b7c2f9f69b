#include "disc/chd/decode_ahead.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <new>

#include "base/errormes.h"

#ifdef _WIN32
#include "base/win32.h"
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

namespace {

// Hunks kept after the reader has had them, for reads that come back.
constexpr std::uint32_t kept = 4;

// Hunks that came back after they had been let go, kept apart from those read last: the
// directories that every lookup of a file reads again, between reads of many other hunks.
constexpr std::uint32_t returning_most = 2;

// Hunks queued ahead: two for each worker and two more keep every worker busy on a long
// read, in at most 4 MiB. Since nothing past a read is queued, a larger window only holds
// slots that a run's reads (a picture's entry spans about ten hunks) seldom fill, and a
// slot once used stays allocated: eight a worker took half a megabyte more, no faster.
std::uint32_t ahead_window(std::uint32_t workers, std::uint32_t hunk_size) {
  if (workers == 0) return 0;
  const std::uint32_t fit = (4u << 20) / (hunk_size == 0 ? 1 : hunk_size);
  return std::max<std::uint32_t>(1, std::min(2 * workers + 2, fit));
}

std::uint32_t usable_cores() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

std::unique_ptr<std::uint8_t[]> allocate_nothrow(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]);
}

}  // namespace

std::uint32_t decode_ahead_workers() {
  const std::uint32_t cores = usable_cores();
  return cores <= 1 ? 0 : std::min<std::uint32_t>(cores - 1, 4);
}

decode_ahead::decode_ahead(std::uint32_t hunks, std::uint32_t hunk_size, std::uint32_t workers,
                           const decoder_maker& make, hunk_allocator allocate)
    : hunks_(hunks),
      hunk_size_(hunk_size),
      window_(ahead_window(workers, hunk_size)),
      make_(make),
      allocate_(allocate != nullptr ? allocate : allocate_nothrow),
      own_(make_decoder()) {
  // Enough that a hunk asked for always finds a slot: the window, the hunk itself, the kept
  // and the returning ones, and those the workers may still be decoding from before a jump.
  slots_.resize(window_ + 1 + kept + returning_most + workers);
  gone_.fill(none);
#ifndef _WIN32
  // The workers take no signals: an interrupt is handled by the reader's thread, as in a
  // run without them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
  for (std::uint32_t i = 0; i < workers; ++i) {
    std::unique_ptr<hunk_decoder> decoder = make_decoder();
    if (!decoder) break;  // no memory for more decoders: decode with those there are
    try {
      worker_decoders_.push_back(std::move(decoder));
      threads_.emplace_back(&decode_ahead::work, this, worker_decoders_.back().get());
    } catch (...) {
      // No more threads: decode with those there are.
      if (worker_decoders_.size() > threads_.size()) worker_decoders_.pop_back();
      break;
    }
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
  if (threads_.empty()) window_ = 0;
}

decode_ahead::~decode_ahead() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::unique_ptr<hunk_decoder> decode_ahead::make_decoder() const {
  return make_ ? make_() : nullptr;
}

// A slot's buffer, made when it is first needed: a small image never fills them all. A
// decoder writes every byte of a hunk it decodes. nullptr when memory is short: the hunk
// then fails with -503, and the slot tries again when it is next used.
std::uint8_t* decode_ahead::buffer(slot& s) {
  if (!s.bytes) s.bytes = allocate_(hunk_size_);
  return s.bytes.get();
}

std::uint32_t decode_ahead::find(std::uint32_t h) const {
  for (std::uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].hunk == h && slots_[i].st != state::empty) return i;
  }
  return none;
}

// A slot to take for another hunk: an empty one, else the one the reader had longest ago,
// a returning hunk's only where there is no other, never one being decoded or queued, the
// one at keep, or a decoded one in the window starting at h.
std::uint32_t decode_ahead::victim(std::uint32_t h, std::uint32_t keep) const {
  std::uint32_t best = none;
  for (std::uint32_t i = 0; i < slots_.size(); ++i) {
    const slot& s = slots_[i];
    if (i == keep || s.st == state::busy || s.st == state::queued) continue;
    if (s.st == state::empty) return i;
    if (s.hunk >= h && s.hunk - h <= window_) continue;
    if (best == none) {
      best = i;
      continue;
    }
    const slot& b = slots_[best];
    if (s.returning != b.returning ? b.returning : s.used < b.used) best = i;
  }
  return best;
}

// Takes slot i for hunk h: a decoded hunk it held is let go, and remembered; h is marked
// returning where it was let go before, in place of the returning hunk had longest ago where
// returning_most are marked already.
void decode_ahead::take_slot(std::uint32_t i, std::uint32_t h) {
  slot& s = slots_[i];
  if (s.st == state::done && s.hunk != none) {
    gone_[gone_next_] = s.hunk;
    gone_next_ = (gone_next_ + 1) % static_cast<std::uint32_t>(gone_.size());
  }
  s.hunk = h;
  s.returning = false;
  if (std::find(gone_.begin(), gone_.end(), h) == gone_.end()) return;
  std::uint32_t marked = 0, oldest = none;
  for (std::uint32_t k = 0; k < slots_.size(); ++k) {
    if (!slots_[k].returning) continue;
    ++marked;
    if (oldest == none || slots_[k].used < slots_[oldest].used) oldest = k;
  }
  if (marked >= returning_most) slots_[oldest].returning = false;
  s.returning = true;
}

void decode_ahead::queue_ahead(std::uint32_t h, std::uint32_t last, std::uint32_t current) {
  if (window_ == 0 || last <= h) return;
  if (last >= hunks_) last = hunks_ - 1;
  bool queued = false;
  for (std::uint32_t k = 1; k <= window_ && k <= last - h; ++k) {
    if (find(h + k) != none) continue;
    const std::uint32_t v = victim(h, current);
    if (v == none) break;
    take_slot(v, h + k);
    slot& s = slots_[v];
    s.st = state::queued;
    s.status = 0;
    s.used = 0;
    queued = true;
  }
  if (queued) work_cv_.notify_all();
}

// Decodes the busy slot s on the reader's thread, with the lock let go meanwhile: no other
// thread touches a busy slot.
void decode_ahead::decode_on_reader(slot& s, std::unique_lock<std::mutex>& lock) {
  std::uint8_t* out = buffer(s);
  const std::uint32_t h = s.hunk;
  lock.unlock();
  // A decoder that memory was short for when the cache was made is tried again.
  if (!own_) own_ = make_decoder();
  const std::int32_t r = out == nullptr || !own_ ? err_memory : own_->decode(h, out);
  lock.lock();
  s.status = r;
  s.st = state::done;
}

std::int32_t decode_ahead::get(std::uint32_t h, const std::uint8_t** bytes, std::uint32_t last) {
  if (h >= hunks_ || bytes == nullptr) return err_argument;
  std::unique_lock<std::mutex> lock(m_);
  // What was queued for an earlier place and is not wanted soon is dropped.
  for (slot& q : slots_) {
    if (q.st == state::queued && (q.hunk < h || q.hunk - h > window_)) q.empty();
  }
  std::uint32_t i = find(h);
  bool decode_here = false;
  if (i == none || slots_[i].st == state::queued) {
    // Not taken by a worker: the reader decodes it now rather than wait.
    if (i == none) i = victim(h, none);
    // There are slots enough that one is always free; were that ever not so, the read
    // fails rather than touch a slot that is not there.
    assert(i != none);
    if (i == none) return err_read;
    if (slots_[i].hunk != h) take_slot(i, h);
    slots_[i].st = state::busy;
    decode_here = true;
  }
  slot& s = slots_[i];
  s.used = ++clock_;
  queue_ahead(h, last, i);
  if (decode_here) decode_on_reader(s, lock);
  done_cv_.wait(lock, [&] { return s.st == state::done; });
  if (!decode_here && s.status != 0) {
    // A failure is the reader's own finding, as in a run without workers: a read error may
    // not recur.
    s.st = state::busy;
    decode_on_reader(s, lock);
  }
  *bytes = s.bytes.get();
  const std::int32_t r = s.status;
  if (r != 0) s.empty();
  return r;
}

void decode_ahead::work(hunk_decoder* decoder) {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    // The nearest hunk queued: the reader wants it first.
    std::uint32_t pick = none;
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].st == state::queued && (pick == none || slots_[i].hunk < slots_[pick].hunk)) {
        pick = i;
      }
    }
    if (stop_) return;
    if (pick == none) {
      work_cv_.wait(lock);
      continue;
    }
    slot& s = slots_[pick];
    s.st = state::busy;
    const std::uint32_t h = s.hunk;
    std::uint8_t* out = buffer(s);
    lock.unlock();
    const std::int32_t r = out == nullptr ? err_memory : decoder->decode(h, out);
    lock.lock();
    s.status = r;
    s.st = state::done;
    done_cv_.notify_all();
  }
}
