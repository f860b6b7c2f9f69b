// Raw CD-ROM sectors of 2352 bytes: 12 sync bytes, a 4-byte header (address, mode), the
// user data (after an 8-byte subheader in Mode 2), then error detection and correction.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Writes the sync bytes of the 2352-byte sector at s and its P and Q parity (ECMA-130 annex
// A, bytes 2076 to 2351) over its bytes 12 to 2075. A Mode 2 sector (byte 15 is 2) has its
// parity reckoned with the 4 header bytes as zero, as Mode 2 Form 1 wants. Other bytes are
// left as they are.
void cd_sector_rebuild(std::uint8_t* s);

// What a check of a sector found: whole (its EDC matches, or it carries no check at all:
// EDC, P and Q all zero, as a sector written without them), or mended by P and Q until its
// EDC matched. Damage is -601.
constexpr std::int32_t cd_whole = 0;
constexpr std::int32_t cd_mended = 1;

// Why a sector is damaged.
enum class cd_damage : std::uint8_t {
  none,
  sync,        // its first 12 bytes are not the sync bytes: no sector starts there
  mode,        // its mode byte is not the mode of the track
  form2,       // a Mode 2 sector of Form 2 (sound, video), which holds no data of a file
  address,     // it holds another sector's address
  unmendable,  // its EDC fails, and P and Q cannot mend it
};

// A damaged sector, as the note after a read error tells of it.
struct cd_fault {
  cd_damage damage = cd_damage::none;
  std::uint8_t mode = 0;                 // the mode it was checked as
  std::array<std::uint8_t, 4> header{};  // address and mode as the sector held them
};

// For a check that takes any address.
constexpr std::int64_t cd_any_address = -1;

// Checks the 2352-byte sector at s as a sector of mode (1, or 2 for Mode 2 Form 1), and
// where lba is not cd_any_address, as logical sector lba (its header holding the address
// lba + 150 in BCD minutes, seconds and frames). A sector whose EDC fails is mended in place
// by P and Q, in alternate passes, each mending one wrong byte per codeword, until the EDC
// matches, a P and a Q pass change nothing, or 8 passes have run.
//
// What each check covers: the sync bytes (12 bytes of no code) must be right. In Mode 1 the
// header is covered by EDC, P and Q, so a damaged address or mode byte is mended before it
// is tested; in Mode 2 neither covers it (it is taken as zero), so the mode byte and the
// address are tested as they are. A Mode 2 sector whose submode (byte 18) says Form 2 is not
// data (damage of the Form 2 kind where both copies of its subheader agree and its own EDC,
// at 2348, agrees or is zero; otherwise the submode byte is only one more damaged byte). A sector
// whose EDC matches is whole as far as its data goes: wrong bytes that only P and Q cover (the
// parity, and Mode 1's 8 zero bytes after the EDC) are left as they are.
//
// Returns cd_whole with s unchanged, cd_mended, or -601 with *fault set (s may then hold a
// partial mend); -501 for a mode other than 1 or 2. fault may be null.
std::int32_t cd_sector_check(std::uint8_t* s, std::uint32_t mode, std::int64_t lba,
                             cd_fault* fault);

// The 2048 user bytes of the stored sector at stored, whose user data begins at data_at:
// 16 for a raw Mode 1 sector (2352 bytes; more may follow, as subchannel), 24 for raw Mode 2
// Form 1, 8 for Mode 2 without sync and header (2336 bytes: its sync is put back and its
// header taken as zero), 0 for a cooked sector (2048 bytes, no check). Raw sectors are
// checked by cd_sector_check as logical sector lba, their address tested where addressed;
// what a check mends goes to out, stored is never written. Returns cd_whole, cd_mended or
// -601 with *why set to the fault's text; -501 for another data_at.
std::int32_t cd_user_bytes(const std::uint8_t* stored, std::uint32_t data_at, std::uint32_t lba,
                           bool addressed, std::uint8_t* out, std::string* why);

// What fault says of logical sector lba, for the note after a read error: "sector 1234 is
// damaged: its error correction cannot mend it".
std::string cd_fault_text(const cd_fault& fault, std::uint32_t lba);
