#pragma once

// Zip files written byte by byte for tests: stored and deflated members, raw (code page 437)
// names, a member whose local header is broken, end records that claim other entry counts or
// carry zip64 markers, many members, and inflate bombs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

class ZipBuilder {
 public:
  // A member with its content. The name is written as raw bytes; `utf8_name` sets the flag that
  // marks a UTF-8 name.
  ZipBuilder& add(std::string name, std::string_view content, bool deflate = false, bool utf8_name = false);
  // A deflated member of `inflated_size` bytes repeating the pattern, made without holding them
  // in memory; zero bytes make an inflate bomb.
  ZipBuilder& add_repeated(std::string name, std::string_view pattern, std::uint64_t inflated_size);
  ZipBuilder& add_zeros(std::string name, std::uint64_t inflated_size) {
    return add_repeated(std::move(name), std::string_view("\0", 1), inflated_size);
  }
  // Spoils the signature of the last member's local header.
  ZipBuilder& break_last_local_header();
  // Writes this count into the end record's two entry counts instead of the real one.
  ZipBuilder& claim_entries(std::uint16_t count);
  // Writes 0xFFFFFFFF as the central directory's offset, as a zip64 archive does.
  ZipBuilder& zip64_offset_marker();
  ZipBuilder& comment(std::string text);

  std::vector<std::uint8_t> build() const;

 private:
  struct Member {
    std::string name;
    std::vector<std::uint8_t> stored;  // the bytes as written (deflated or not)
    std::uint32_t crc = 0;
    std::uint64_t inflated_size = 0;
    bool deflated = false;
    bool utf8_name = false;
    bool broken_local_header = false;
  };

  std::vector<Member> members_;
  std::optional<std::uint16_t> claimed_entries_;
  bool zip64_offset_ = false;
  std::string comment_;
};

// A zip of `count` small stored members named "m<index>.txt".
std::vector<std::uint8_t> zip_with_members(std::size_t count);

// An Alfano export: the summary CSV first, then the lap files in the order given, all deflated.
struct AlfanoExport {
  std::string summary_name = "SESSION.csv";
  std::string summary_first_line = "05-08-2021,14:30,ALFANO,7,Circuit de l'Enclos,DRIVER_A12";
  std::string summary_titles = "LAP,TIME,S1,S2,S3";
  std::vector<std::string> summary_rows;
  std::string lap_header = "RPM,Speed GPS,Orientation,T1,T2,Lat.,Lon.,Altitude,Gf. X,Gf. Y";
  std::vector<std::pair<std::string, std::vector<std::string>>> lap_files;  // name, sample lines
};

std::vector<std::uint8_t> build_alfano_export(const AlfanoExport& file);

// `count` sample lines of an Alfano lap file in the default column order: engine speed, speed in
// tenths of km/h, heading in hundredths of a degree, temperatures in tenths, position in
// millionths of a degree, altitude in tenths and accelerations in thousandths of g around 1000.
std::vector<std::string> alfano_lap_lines(std::size_t count);

}  // namespace testkit
