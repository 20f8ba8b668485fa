// Key matching and record names of the cloud readers, the change-feed lap as a record member, and
// the id list argument of the comparison routes.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "formats.hpp"
#include "geo.hpp"
#include "record_keys.hpp"
#include "seam/id_list.hpp"
#include "sync_journal.hpp"

namespace corvale_desktop {
namespace {

using corvale_core::Uuid;

template <class R>
std::vector<std::string_view> field_keys() {
  const auto& names = json::detail::field_names<R>;
  return {names.begin(), names.end()};
}

TEST(RecordKeys, TablesSelectWholeNamesOnly) {
  struct Lookup {
    const KeyTable& table;
    std::string_view key;
    std::optional<std::size_t> position;
  };
  const Lookup lookups[] = {
      {kTrackInfoTrack, "name", 0},          {kTrackInfoTrack, "Name", std::nullopt},
      {kTrackInfoTrack, " name", std::nullopt}, {kTrackInfoTrack, "names", std::nullopt},
      {kTrackInfoTrack, "", std::nullopt},    {kTrackInfoTrack, "name_admin_set", 19},
      {kTrackInfoTrack, "start_finish_source", 12},
      {kListItem, "track_id", 4},            {kListItem, "track_name", 2},
      {kListItem, "best_lap_time", std::nullopt}, {kListItem, "file_size", 15},
      {kCloudSessionDetail, "laps", 8},      {kCloudSessionDetail, "stats", std::nullopt},
      {kCloudDriver, "short_name_source", 6}, {kCloudDriver, "short_name_", std::nullopt},
      {kLoginUser, "password_change_required", 7}, {kLoginUser, "Email", std::nullopt},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(l.table.position(l.key), l.position) << l.table.record << " " << l.key;
  EXPECT_EQ(kTrackInfoTrackKeys.size(), 20u);
  EXPECT_EQ(kListItemKeys.size(), 16u);

  // The records read by field tables match their keys by those tables, in this order.
  EXPECT_EQ(field_keys<EditResult>(),
            (std::vector<std::string_view>{"edit_id", "outcome", "reason", "record_type", "record_id", "group", "value",
                                           "stamp", "record_revision"}));
  EXPECT_EQ(field_keys<corvale_core::SectorDefinitionResponse>(),
            (std::vector<std::string_view>{"id", "track_id", "user_id", "name", "boundaries", "sector_names",
                                           "sector_count", "is_default", "source"}));
  EXPECT_EQ(field_keys<PendingField>(),
            (std::vector<std::string_view>{"value", "base_url", "user_id", "chosen_at", "monotonic_ms", "boot_id",
                                           "sent_chosen_at", "choice_seq"}));
  EXPECT_EQ(field_keys<corvale_core::FeedLap>(),
            (std::vector<std::string_view>{"lap_number", "lap_time_ms", "file_start_ms", "lap_count"}));
}

TEST(RecordKeys, RecordNamesInReadingErrors) {
  std::string names;
  for (const RecordName& r : kCloudRecordNames) {
    names += json::struct_expectation(r.name);
    if (r.members) names += " / " + json::struct_length_expectation(r.name, *r.members);
    names += "\n";
  }
  EXPECT_EQ(names,
            "struct TrackSummary / struct TrackSummary with 2 elements\n"
            "struct TrackInfoEnvelope / struct TrackInfoEnvelope with 2 elements\n"
            "struct TrackInfoTrack / struct TrackInfoTrack with 20 elements\n"
            "struct TrackSearchHit / struct TrackSearchHit with 3 elements\n"
            "struct NeighboursEnvelope / struct NeighboursEnvelope with 1 element\n"
            "struct ListPage / struct ListPage with 2 elements\n"
            "struct ListPagination / struct ListPagination with 1 element\n"
            "struct ListItem / struct ListItem with 16 elements\n"
            "struct FingerprintsPage / struct FingerprintsPage with 2 elements\n"
            "struct FingerprintItem / struct FingerprintItem with 4 elements\n"
            "struct TrashState / struct TrashState with 1 element\n"
            "struct CloudClass\n"
            "struct SessionGpsShiftBody\n"
            "struct LapGpsShiftBody\n"
            "struct TrackViewPrefBody / struct TrackViewPrefBody with 1 element\n"
            "struct MeAnswer\n"
            "struct PendingField\n"
            "struct PendingFormats\n"
            "struct AccountFormats\n"
            "struct PendingLanguage\n"
            "struct CloudSessionIdentity\n"
            "struct CloudTrackShift\n"
            "struct CloudLap\n"
            "struct CloudSessionDetail\n");
}

TEST(IdList, ReadsEveryPieceOrNamesTheArgument) {
  const Uuid a = corvale_core::parse_uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8").value();
  const Uuid b = corvale_core::parse_uuid("00000000-0000-4000-8000-000000000001").value();
  struct Case {
    std::string_view text;
    std::expected<std::vector<Uuid>, std::string> ids;
  };
  const Case cases[] = {
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{a}},
      {" 6F1C2A3B4D5E4F6081728394A5B6C7D8 ,\t{00000000-0000-4000-8000-000000000001}", std::vector<Uuid>{a, b}},
      {"urn:uuid:00000000-0000-4000-8000-000000000001,6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{b, a}},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{a, a}},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,lap-2", std::unexpected("Invalid lap_ids: must be UUIDs")},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,", std::unexpected("Invalid lap_ids: must be UUIDs")},
      {"", std::unexpected("Invalid lap_ids: must be UUIDs")},
  };
  for (const Case& c : cases) EXPECT_EQ(seam::parse_id_list(c.text, "lap_ids"), c.ids) << c.text;
}

}  // namespace
}  // namespace corvale_desktop
