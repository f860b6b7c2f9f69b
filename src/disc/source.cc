#include "disc/source.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errormes.h"
#include "base/paths.h"
#include "base/syserr.h"

namespace {

// Positions a stdio file at a 64-bit offset from its start.
bool seek64(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A read of at least this many bytes goes to the file itself, by offset, in one call: a
// seek and the stream's own reads of its buffer would cost two calls more, and a copy.
// Shorter ones, as a directory's records are, come from the stream's buffer.
constexpr std::uint32_t direct_read_least = 4096;

class file_bytes final : public byte_source {
 public:
  file_bytes(file_ptr f, std::string name) : f_(std::move(f)), name_(std::move(name)) {
#ifndef _WIN32
    // A pipe cannot be read by offset, and a stream with no descriptor of its own has -1.
    const int fd = fileno(f_.get());
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) fd_ = fd;
#endif
  }

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    // A marginal sector of an optical disc often reads on a later try; every try reads
    // afresh (by offset, or after a seek), so the drive reads the sector again instead of
    // serving what failed.
    for (std::uint32_t tries = 0; tries < src_read_tries; ++tries) {
      const std::int32_t got = read_once(offset, buf, n);
      if (got != err_read) return got;
    }
    return err_read;
  }

  std::string fault() const override {
    const std::string why = sys_error_text(error_);
    if (why.empty() || name_.empty()) return why;
    return name_ + ": " + why;
  }

  std::uint64_t size() const override {
    // Asked anew each time: a file may grow or shrink while it is open.
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f_.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
      return src_size_unknown;
    }
#else
    const int fd = fileno(f_.get());
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return src_size_unknown;
#endif
    return st.st_size < 0 ? src_size_unknown : static_cast<std::uint64_t>(st.st_size);
  }

 private:
  std::int32_t read_once(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
#ifndef _WIN32
    if (fd_ >= 0 && n >= direct_read_least) return read_at(offset, buf, n);
#endif
    // Reads that follow each other, as a directory's records do, need no seek between them:
    // the stream's buffer keeps serving them.
    if (!at_known_ || offset != at_) {
      at_known_ = false;
      if (!seek64(f_.get(), offset)) {
        error_ = errno;
        // A file system refuses a seek past the largest file it can hold, and no system
        // seeks past 2^63: past the file's end that is the end of the data, as any other
        // offset past it is. A device's end is not known, and its failure stays one.
        const std::uint64_t end = size();
        return end != src_size_unknown && offset >= end ? 0 : err_read;
      }
    }
    const std::size_t got = std::fread(buf, 1, n, f_.get());
    if (got != n && std::ferror(f_.get()) != 0) {
      error_ = errno;
      std::clearerr(f_.get());
      at_known_ = false;
      return err_read;
    }
    std::clearerr(f_.get());
    at_ = offset + got;
    at_known_ = true;
    return static_cast<std::int32_t>(got);
  }

#ifndef _WIN32
  // n bytes at offset, by pread, which moves neither the stream nor the descriptor: where
  // the stream was stays known.
  std::int32_t read_at(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
    // No system reads past 2^63: past a file's end that is the end of the data, as for the
    // stream; a device's end is not known, and it fails.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
      error_ = EINVAL;
      return size() != src_size_unknown ? 0 : err_read;
    }
    std::uint32_t got = 0;
    while (got < n) {
      // A read that would reach past 2^63 is refused whole: it stops there, at the end.
      const std::uint64_t at = offset + got;
      const std::uint64_t room = static_cast<std::uint64_t>(INT64_MAX) - at;
      if (room == 0) break;
      const std::size_t want = room < n - got ? static_cast<std::size_t>(room) : n - got;
      const ssize_t r = ::pread(fd_, buf + got, want, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error_ = errno;
        return err_read;
      }
      if (r == 0) break;  // the end of the data
      got += static_cast<std::uint32_t>(r);
    }
    return static_cast<std::int32_t>(got);
  }

  int fd_ = -1;
#endif
  file_ptr f_;
  std::string name_;  // the file's own name, for the reason of a failure
  int error_ = 0;     // errno of the last failure
  std::uint64_t at_ = 0;
  bool at_known_ = false;
};

class memory_bytes final : public byte_source {
 public:
  explicit memory_bytes(std::span<const std::uint8_t> data) : data_(data) {}

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    if (offset >= data_.size()) return 0;
    const std::uint64_t left = data_.size() - offset;
    const auto count = static_cast<std::uint32_t>(left < n ? left : n);
    if (count > 0) std::memcpy(buf, data_.data() + offset, count);
    return static_cast<std::int32_t>(count);
  }

  std::uint64_t size() const override { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

source_ptr file_source(file_ptr f, std::string name) {
  if (!f) return nullptr;
  return std::make_unique<file_bytes>(std::move(f), std::move(name));
}

bool src_readable(const std::filesystem::path& path) {
  // Asked before the open: opening a FIFO blocks until a writer comes, which may be never.
#ifdef _WIN32
  struct _stat64 st;
  if (_wstat64(path.c_str(), &st) != 0) return false;
  return (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
#endif
}

source_ptr file_source(const std::filesystem::path& path) {
  if (!src_readable(path)) return nullptr;
  return file_source(file_ptr(path_fopen(path, "rb")), path_text(path.filename()));
}

source_ptr memory_source(std::span<const std::uint8_t> data) {
  return std::make_unique<memory_bytes>(data);
}

std::int32_t src_read_text(byte_source& source, std::uint32_t limit, std::string* text,
                           std::string* why) {
  if (text == nullptr || limit >= src_max_read) return err_argument;
  text->assign(std::size_t{limit} + 1, '\0');
  const std::int32_t n = source.read(0, reinterpret_cast<std::uint8_t*>(text->data()), limit + 1);
  if (n < 0) {
    text->clear();
    if (why != nullptr) *why = source.fault();
    return n;
  }
  text->resize(static_cast<std::size_t>(n));
  return 0;
}
