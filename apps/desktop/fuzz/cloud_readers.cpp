// Fuzz target of the readers of what the cloud sends and what the desktop stored: every cloud
// record (weather, tracks, the session list, fingerprints, trash state, class and detail of a
// session, the account and its preferences, the change feed, line-proposal answers, people,
// tyre makes, setup fields, the GPS-shift answers), the track view body, the default sector
// definition, the waiting format choices and the id list argument. No input may crash them or
// trip a sanitizer, and:
// - a record that reads is written and read back to the same record (the weather also through
//   its own writer);
// - the bytes entry reads what the text entry reads when the input is valid UTF-8;
// - a record read from the parsed value reads alike from the text when the text repeats no member.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "cloud/records/account.hpp"
#include "cloud/records/line_proposals.hpp"
#include "cloud/records/people.hpp"
#include "cloud/records/session_detail.hpp"
#include "cloud/records/session_list.hpp"
#include "cloud/records/setup_fields.hpp"
#include "cloud/records/tracks.hpp"
#include "cloud/records/weather.hpp"
#include "geo.hpp"
#include "preferences/formats.hpp"
#include "seam/id_list.hpp"
#include "seam/track_view_body.hpp"
#include "sync/journal.hpp"
#include "testkit/fuzz_checks.hpp"

namespace {

namespace json = corvale_core::json;
namespace cloud = corvale_desktop::cloud;

using testkit::fuzz::require;

template <class T, class Read>
void check_value_reader(std::string_view text, const json::JsonValue& value, Read read) {
  auto from_value = read(value);
  if (!from_value) {
    require(!from_value.error().message.empty());
    require(!from_value.error().has_position());
  }
  auto from_text = json::parse<T>(text);
  if (from_text && from_value) require(*from_text == *from_value);
}

// Reads the record from the text; one that reads is written, and the written text reads back
// to the same record; the bytes entry agrees with the text entry.
template <class T>
void check_record(std::string_view text, std::span<const std::uint8_t> bytes) {
  auto read = cloud::read_answer<T>(text);
  auto from_bytes = cloud::read_answer_bytes<T>(bytes);
  if (from_bytes) require(read.has_value() && *read == *from_bytes);
  if (!read) {
    require(!read.error().message.empty());
    return;
  }
  auto written = json::to_json(*read);
  require(written.has_value());
  auto again = cloud::read_answer<T>(*written);
  require(again.has_value() && *again == *read);
}

template <class... T>
void check_records(std::string_view text, std::span<const std::uint8_t> bytes) {
  (check_record<T>(text, bytes), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  check_records<cloud::CloudWeather, cloud::WeatherPage, std::vector<cloud::TrackSummary>,
                std::vector<cloud::TrackSearchHit>, cloud::NeighboursEnvelope, cloud::TrackInfoEnvelope,
                cloud::CloudTrackShift, cloud::CloudSessionIdentity, cloud::ListPage, cloud::FingerprintsPage,
                cloud::TrashState, cloud::CloudClass, cloud::CloudSessionDetail, cloud::CloudAccount,
                cloud::LoginResponse, cloud::MeAnswer, cloud::AccountFormats, cloud::PendingLanguage,
                cloud::ProposalErrorBody, cloud::ProposalAcknowledgement, std::vector<cloud::CloudDriver>,
                cloud::CloudDriver, std::vector<cloud::CloudKartProfile>, cloud::CloudKartProfile, cloud::MakesAnswer,
                std::vector<cloud::CloudFieldDefinition>, corvale_desktop::TrackViewPrefBody>(text, bytes);

  if (auto weather = cloud::read_answer<cloud::CloudWeather>(text)) {
    std::string written;
    cloud::serialize_cloud_weather(*weather, written);
    auto again = cloud::read_answer<cloud::CloudWeather>(written);
    require(again.has_value() && *again == *weather);
  }

  if (auto value = json::parse_json_value(text)) {
    check_value_reader<corvale_desktop::sync::PullPage>(text, *value, corvale_desktop::sync::read_pull_page);
    check_value_reader<corvale_desktop::sync::EditResult>(text, *value, corvale_desktop::sync::read_edit_result);
    check_value_reader<corvale_core::SectorDefinitionResponse>(
        text, *value, [](const json::JsonValue& v) { return json::from_value<corvale_core::SectorDefinitionResponse>(v); });
    if (const json::JsonArray* results = value->as_array()) {
      for (const json::JsonValue& element : *results) (void)corvale_desktop::sync::read_edit_result(element);
    }
  }

  if (auto pending = corvale_desktop::read_formats_pending(text)) {
    const auto written = corvale_desktop::formats_pending_text(*pending);
    if (written) {
      auto again = corvale_desktop::read_formats_pending(*written);
      require(again.has_value() && *again == *pending);
    } else {
      require(*pending == corvale_desktop::PendingFormats{});
    }
  }

  if (auto ids = corvale_desktop::seam::parse_id_list(text, "ids")) {
    require(!ids->empty());
  } else {
    require(ids.error() == "Invalid ids: must be UUIDs");
  }
  return 0;
}
