// Key matching and record names of the cloud readers, the change-feed lap as a record member, and
// the id list argument of the comparison routes.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/records/account.hpp"
#include "cloud/records/line_proposals.hpp"
#include "cloud/records/people.hpp"
#include "cloud/records/session_detail.hpp"
#include "cloud/records/session_list.hpp"
#include "cloud/records/tracks.hpp"
#include "geo.hpp"
#include "preferences/formats.hpp"
#include "seam/id_list.hpp"
#include "seam/session_edit.hpp"
#include "seam/track_view_body.hpp"
#include "sync/journal.hpp"

namespace corvale_desktop {
namespace {

using corvale_core::Uuid;

// Pins three things the record readers rely on: which keys their field tables select and in what
// order, the names that appear in their error texts, and how a comma-separated list of ids is
// split and read. The first two are looked up in the tables themselves, through small templates
// that take the record type, so no JSON is parsed for them. The order of a table matters beyond
// lookup, since the array form of a record assigns its values by position. The id list test calls
// its parser directly and compares either the ids or the error text.
template <class R>
std::vector<std::string_view> field_keys() {
  // The vector keeps the order of the table, so comparing it with a list checks positions as well
  // as names.
  const auto& names = json::detail::field_names<R>;
  return {names.begin(), names.end()};
}

// The position of the field that `key` selects in R's table; none when it selects no field.
template <class R>
std::optional<std::size_t> position(std::string_view key) {
  // A negative result means that no field has this key.
  const int index = json::detail::find_field<R>(key, 0);
  // The sign is tested before the cast, because -1 turned into a `std::size_t` would become a huge
  // position instead of none.
  return index < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(index));
}

// A field is selected only by its full, exact name. Near misses have to find nothing, or a reader
// would fill a member from a key that belongs to something else.
TEST(RecordKeys, TablesSelectWholeNamesOnly) {
  // Holds the lookup as a plain function pointer. Each instance of `position` has the same
  // signature whatever its record type, so rows for different records fit in one array.
  struct Lookup {
    std::optional<std::size_t> (*table)(std::string_view);
    std::string_view key;
    std::optional<std::size_t> position;
  };
  // The misses around `name` change one thing at a time: a capital, a space in front, a letter too
  // many, nothing at all. `short_name_` is a true beginning of `short_name_source` and still finds
  // nothing. The hits at 19 and 15 are the last places in tables of 20 and 16 fields, which the
  // size checks below confirm.
  const Lookup lookups[] = {
      {position<cloud::TrackInfoTrack>, "name", 0},
      {position<cloud::TrackInfoTrack>, "Name", std::nullopt},
      {position<cloud::TrackInfoTrack>, " name", std::nullopt},
      {position<cloud::TrackInfoTrack>, "names", std::nullopt},
      {position<cloud::TrackInfoTrack>, "", std::nullopt},
      {position<cloud::TrackInfoTrack>, "name_admin_set", 19},
      {position<cloud::TrackInfoTrack>, "start_finish_source", 12},
      {position<cloud::ListItem>, "track_id", 4},
      {position<cloud::ListItem>, "track_name", 2},
      {position<cloud::ListItem>, "best_lap_time", std::nullopt},
      {position<cloud::ListItem>, "file_size", 15},
      {position<cloud::CloudSessionDetail>, "laps", 8},
      {position<cloud::CloudSessionDetail>, "stats", std::nullopt},
      {position<cloud::CloudDriver>, "short_name_source", 6},
      {position<cloud::CloudDriver>, "short_name_", std::nullopt},
      {position<cloud::LoginUser>, "password_change_required", 7},
      {position<cloud::LoginUser>, "Email", std::nullopt},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(l.table(l.key), l.position) << l.key;
  // Catches a field added to or taken from the table even when the positions looked up above stay
  // the same.
  EXPECT_EQ(field_keys<cloud::TrackInfoTrack>().size(), 20u);
  EXPECT_EQ(field_keys<cloud::ListItem>().size(), 16u);

  // The records read by field tables match their keys by those tables, in this order.
  EXPECT_EQ(field_keys<sync::EditResult>(),
            (std::vector<std::string_view>{"edit_id", "outcome", "reason", "record_type", "record_id", "group", "value",
                                           "stamp", "record_revision"}));
  // Swapping two fields fails here although lookup by name would still work, because values given
  // as an array would then land in the wrong members.
  EXPECT_EQ(field_keys<corvale_core::SectorDefinitionResponse>(),
            (std::vector<std::string_view>{"id", "track_id", "user_id", "name", "boundaries", "sector_names",
                                           "sector_count", "is_default", "source"}));
  // `chosen_at` is at position 3 here, which is why a waiting choice given as an array of three
  // values is refused with length 3. The two members that may be left out come last, so a shorter
  // array can drop them.
  EXPECT_EQ(field_keys<PendingField>(),
            (std::vector<std::string_view>{"value", "base_url", "user_id", "chosen_at", "monotonic_ms", "boot_id",
                                           "sent_chosen_at", "choice_seq"}));
  EXPECT_EQ(field_keys<corvale_core::FeedLap>(),
            (std::vector<std::string_view>{"lap_number", "lap_time_ms", "file_start_ms", "lap_count"}));
}

// A record's name in reading errors, with its number of members where its array form can be too short.
template <class R>
std::string names_of(bool with_length) {
  // Being `constexpr`, the name has to be known at compile time; a record whose table can't supply
  // it that way doesn't build.
  constexpr std::string_view name = json::record_table<R>.name;
  std::string text = json::struct_expectation(name);
  // The size is taken from the record's table, so adding a field changes this text without any
  // edit here. The word after the number follows it: 1 gives "1 element", 2 gives "2 elements".
  if (with_length) text += " / " + json::struct_length_expectation(name, json::detail::TableOf<R>::size);
  return text + "\n";
}

// These names are part of the error texts that other tests compare letter by letter, so renaming a
// record's table entry changes what a failed read reports.
TEST(RecordKeys, RecordNamesInReadingErrors) {
  using namespace cloud;
  // Joins one line per record into a single text. The calls have to stay in the same order as the
  // expected lines below, and a new record needs an entry in both places.
  const std::string names =
      names_of<TrackSummary>(true) + names_of<TrackInfoEnvelope>(true) + names_of<TrackInfoTrack>(true) +
      names_of<TrackSearchHit>(true) + names_of<NeighboursEnvelope>(true) + names_of<ListPage>(true) +
      names_of<ListPagination>(true) + names_of<ListItem>(true) + names_of<FingerprintsPage>(true) +
      names_of<FingerprintItem>(true) + names_of<TrashState>(true) + names_of<CloudClass>(false) +
      names_of<seam::SessionGpsShiftBody>(false) + names_of<seam::LapGpsShiftBody>(false) +
      names_of<TrackViewPrefBody>(true) + names_of<MeAnswer>(false) + names_of<PendingField>(false) +
      names_of<PendingFormats>(false) + names_of<AccountFormats>(false) + names_of<PendingLanguage>(false) +
      names_of<CloudSessionIdentity>(false) + names_of<CloudTrackShift>(false) + names_of<CloudLap>(false) +
      names_of<CloudSessionDetail>(false);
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

// The list is read as a whole or not at all: one piece that isn't a UUID discards the good ones
// before it. The message names the argument but not the piece that failed.
TEST(IdList, ReadsEveryPieceOrNamesTheArgument) {
  const Uuid a = corvale_core::parse_uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8").value();
  const Uuid b = corvale_core::parse_uuid("00000000-0000-4000-8000-000000000001").value();
  // Holds either the ids or the error text, so rows that succeed and rows that fail go through the
  // same comparison.
  struct Case {
    std::string_view text;
    std::expected<std::vector<Uuid>, std::string> ids;
  };
  // Spaces and tabs around a piece are ignored, and the UUID forms may be mixed in one list. The
  // ids come back in the order given, and a repeated id is kept twice, so a caller that needs
  // distinct ids has to remove repeats itself. A comma at the end leaves an empty piece, which is
  // no UUID; an empty text fails in the same way instead of giving an empty list.
  const Case cases[] = {
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{a}},
      {" 6F1C2A3B4D5E4F6081728394A5B6C7D8 ,\t{00000000-0000-4000-8000-000000000001}", std::vector<Uuid>{a, b}},
      {"urn:uuid:00000000-0000-4000-8000-000000000001,6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{b, a}},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", std::vector<Uuid>{a, a}},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,lap-2", std::unexpected("Invalid lap_ids: must be UUIDs")},
      {"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8,", std::unexpected("Invalid lap_ids: must be UUIDs")},
      {"", std::unexpected("Invalid lap_ids: must be UUIDs")},
  };
  // The second argument goes into the message as it is, which is where `lap_ids` in the expected
  // errors comes from.
  for (const Case& c : cases) EXPECT_EQ(seam::parse_id_list(c.text, "lap_ids"), c.ids) << c.text;
}

}  // namespace
}  // namespace corvale_desktop
