/*
 * Opens archives on a drive and keeps the directory of one of them in the shared vdd_dir. Loading
 * closes the previous directory, checks the record count, reads the records in one piece and
 * decodes them. Read errors go through vdd_read_error, which also marks the shared state.
 */
#include "archive/vdd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/errormes.h"

vdd_directory vdd_dir{};

vdd_entry vdd_decode(std::span<const std::uint8_t, vdd_record_size> rec) {
  vdd_entry e;
  std::memcpy(e.name, rec.data(), vdd_name_size);
  e.sector = get_le32(rec.data() + 16);
  e.size = get_le32(rec.data() + 20);
  return e;
}

// The comparison ends at the prefix's length, so a name without a NUL is not overrun while the
// prefix fits the field.
bool vdd_name_begins(const vdd_entry& e, const char* prefix) {
  return std::strncmp(e.name, prefix, std::strlen(prefix)) == 0;
}

std::int32_t vdd_open(drive& d, const char* name, const char* operation, source_ptr* out) {
  const std::string path = d.root + name;
  // The joined path serves only this limit and the error message; the disc is asked for the bare
  // name.
  if (path.size() >= vdd_path_max) return err_argument;
  std::string cause;
  const std::int32_t opened = d.disc->open({name}, out, &cause);
  if (opened == err_read) return vdd_read_error(operation, cause);
  if (opened != 0)
    return errormes(err_not_found, path.c_str(), cause.empty() ? nullptr : cause.c_str());
  return 0;
}

std::int32_t vdd_loaddir(drive& d) {
  vdd_closedir();
  // Cleared before vdd_open, which may set it again.
  vdd_dir.read_failed = false;

  source_ptr f;
  const std::int32_t opened = vdd_open(d, "FIL_GRP.VDD", "vdd_loaddir", &f);
  // Only this failure is still unreported; vdd_open has printed the others.
  if (opened == err_argument) return errormes(err_argument, "vdd_loaddir");
  if (opened != 0) return opened;
  const std::string path = d.root + "FIL_GRP.VDD";

  std::uint8_t head[4];
  std::int32_t got = f->read(0, head, sizeof head);
  if (got == err_read) return vdd_read_error("vdd_loaddir", f->fault());
  if (got != sizeof head) return errormes(err_unsupported, path.c_str());
  // Unsigned, so a count with its top bit set is refused too; a longer directory is never
  // cut short.
  const std::uint32_t count = get_le32(head);
  // The upper bound also keeps the read within raw: 416 records of 24 bytes are 9984 bytes.
  if (count == 0 || count > vdd_max_records) return errormes(err_unsupported, path.c_str());

  std::array<std::uint8_t, vdd_max_records * vdd_record_size> raw;
  const std::uint32_t want = count * vdd_record_size;
  got = f->read(sizeof head, raw.data(), want);
  if (got == err_read) return vdd_read_error("vdd_loaddir", f->fault());
  if (got != static_cast<std::int32_t>(want)) return errormes(err_unsupported, path.c_str());

  const std::span<const std::uint8_t> records(raw.data(), want);
  for (std::uint32_t i = 0; i < count; ++i) {
    vdd_dir.entries[i] = vdd_decode(records.subspan(i * vdd_record_size).first<vdd_record_size>());
  }
  // Count and file are set last, so a failure above leaves the directory empty and f closes its
  // file.
  vdd_dir.count = count;
  vdd_dir.file = std::move(f);
  return 0;
}

void vdd_closedir() {
  vdd_dir.file.reset();
  vdd_dir.count = 0;
}

std::int32_t vdd_read_error(const char* operation, const std::string& why) {
  vdd_dir.read_failed = true;
  return errormes(err_read, operation, why.empty() ? nullptr : why.c_str());
}
