// The cloud's session list page, and the fingerprints, trash state, class and detail of cloud
// sessions.

#include <gtest/gtest.h>

#include <string>

#include "cloud/records/session_detail.hpp"
#include "cloud/records/session_list.hpp"
#include "cloud_cases.hpp"

namespace corvale_desktop::cloud {
namespace {

using testing::outcome;

// The written form of an item that was given only id, name, track_name, session_date and
// lap_count. The other members come back as null, except import_status, which falls back to
// "ready". The lap count of -1 shows that a negative count is kept as read. All 16 members are
// written, in the order the array form takes them, so this text must change whenever a member is
// added, renamed or moved.
constexpr std::string_view kBareItem =
    R"({"id":"c1","name":"Heat","track_name":"Lonato","track_short_name":null,"track_id":null,"session_date":"2024-05-01",)"
    R"("session_time":null,"start_utc":null,"utc_offset_minutes":null,"lap_count":-1,"best_lap_time_ms":null,)"
    R"("racer":null,"pilot":null,"driver_name":null,"import_status":"ready","file_size":null})";

// Wraps one item in the smallest complete page. Both arguments are pasted in as raw JSON, so the
// item may be an object or an array, and a total of "-3" becomes a number and not a string. The
// text before the item is 13 characters long, which shifts every error column inside it: {"id":42}
// goes wrong at its own character 8, so the page reports column 21.
std::string page(std::string_view item, std::string_view total = "1") {
  // Changing the spacing or the member order here moves the columns expected by the rows built
  // with this helper. The views are copied into strings so that they can be joined with +.
  return std::string(R"({"sessions":[)") + std::string(item) + R"(],"pagination":{"total_pages":)" +
         std::string(total) + "}}";
}

// Each row gives a reader, an input and the expected text, which is the record written back on
// success or the error message on failure. Columns count from 1. A wrong value is reported at its
// last character, a duplicate at the end of the second key, before its value is read, and a
// missing member at the closing brace, since only there is it known to be absent. In
// {"sessions":[]} that brace is character 15.
TEST(SessionListPage, ReadingTable) {
  // Shared by the rows that spell the same bare item in different ways, as an object with unknown
  // members and as an array. It also carries the last row: 13 characters before the item, 303 in
  // it and 33 after make 349, the added space is 350, and the stray brace is therefore reported at
  // column 351.
  const std::string bare_page = page(kBareItem);
  // Object and array forms differ in what may be left out. An object may lack track_id or
  // driver_name, but an array must hold something at those places, even if only null. The length
  // in the message is the position where reading gave up, not always the size of the array: three
  // elements report 4, because the fourth place takes its default and the fifth is the first that
  // cannot. When several members are missing, the first in record order is named, so name comes
  // before lap_count.
  testing::expect_cases({
      {outcome<ListPage>, R"({"sessions":[],"pagination":{"total_pages":0,"page":1,"per_page":500}})",
       R"({"sessions":[],"pagination":{"total_pages":0}})"},
      {outcome<ListPage>, page(R"({"id":"c1","name":"Heat","track_name":"Lonato","session_date":"2024-05-01","lap_count":-1,"weather":{"a":[1]},"archived":true})"),
       bare_page},
      {outcome<ListPage>, page(R"({"id":"not a uuid","name":"","track_name":"T","track_short_name":"t","track_id":"x","session_date":"d","session_time":"s",)"
                               R"("start_utc":"u","utc_offset_minutes":-2147483648,"lap_count":3,"best_lap_time_ms":61000,"pilot":"P",)"
                               R"("import_status":"","file_size":9223372036854775807})", "-3"),
       page(R"({"id":"not a uuid","name":"","track_name":"T","track_short_name":"t","track_id":"x","session_date":"d","session_time":"s",)"
            R"("start_utc":"u","utc_offset_minutes":-2147483648,"lap_count":3,"best_lap_time_ms":61000,"racer":null,"pilot":"P",)"
            R"("driver_name":null,"import_status":"","file_size":9223372036854775807})", "-3")},
      // Array forms: 14 elements end with driver_name; 13 lack it; 3 pass over track_short_name.
      {outcome<ListPage>, page(R"(["c1","Heat","Lonato",null,null,"2024-05-01",null,null,null,-1,null,null,null,null])"), bare_page},
      {outcome<ListPage>, R"([[["c1","Heat","Lonato",null,null,"2024-05-01",null,null,null,-1,null,null,null]],[1]])",
       "invalid length 13, expected struct ListItem with 16 elements at line 1 column 80"},
      {outcome<ListPage>, R"([[["c1","Heat","Lonato"]],[1]])",
       "invalid length 4, expected struct ListItem with 16 elements at line 1 column 24"},
      {outcome<ListPage>, page(R"(["c1","Heat","Lonato",null,null,"d",null,null,null,1,null,null,null,null,"ready",null,0])"),
       "trailing characters at line 1 column 100"},
      {outcome<ListPage>, "[[]]", "invalid length 1, expected struct ListPage with 2 elements at line 1 column 4"},
      {outcome<ListPage>, R"({"sessions":[],"pagination":[]})",
       "invalid length 0, expected struct ListPagination with 1 element at line 1 column 30"},
      // Missing, duplicate, wrongly typed and unknown members.
      {outcome<ListPage>, R"({"sessions":[]})", "missing field `pagination` at line 1 column 15"},
      {outcome<ListPage>, R"({"sessions":[],"pagination":null})",
       "invalid type: null, expected struct ListPagination at line 1 column 32"},
      {outcome<ListPage>, page(R"({"id":"c1","track_name":"T","session_date":"d"})"), "missing field `name` at line 1 column 60"},
      {outcome<ListPage>, page(R"({"id":"c1","name":"n","track_name":"T","session_date":"d"})"),
       "missing field `lap_count` at line 1 column 71"},
      {outcome<ListPage>, page(R"({"id":42})"), "invalid type: integer `42`, expected a string at line 1 column 21"},
      {outcome<ListPage>, page(R"({"id":"a","id":"a"})"), "duplicate field `id` at line 1 column 27"},
      {outcome<ListPage>, page(R"({"best_lap_time_ms":null,"best_lap_time_ms":5})"),
       "duplicate field `best_lap_time_ms` at line 1 column 56"},
      {outcome<ListPage>, page(R"({"import_status":null})"), "invalid type: null, expected a string at line 1 column 34"},
      {outcome<ListPage>, page(R"({"utc_offset_minutes":2147483648})"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 45"},
      {outcome<ListPage>, page(R"({"utc_offset_minutes":60.5})"),
       "invalid type: floating point `60.5`, expected i32 at line 1 column 39"},
      {outcome<ListPage>, page(R"({"file_size":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
      {outcome<ListPage>, R"({"sessions":[],"pagination":{"total_pages":2.0}})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 46"},
      {outcome<ListPage>, R"({"sessions":[],"pagination":{"total_pages":"2"}})",
       "invalid type: string \"2\", expected i64 at line 1 column 46"},
      {outcome<ListPage>, R"({"sessions":[],"pagination":{"total_pages":null}})",
       "invalid type: null, expected i64 at line 1 column 47"},
      {outcome<ListPage>, bare_page + " {}", "trailing characters at line 1 column 351"},
  });
}

// Three small answers that differ in how strict they are. A fingerprints page needs its sessions
// but may lack truncated, the trash state needs its single flag and refuses null for it, and the
// class accepts an answer without a class, even an empty array. A repeated known member is an
// error in all three, also where the member itself is optional.
TEST(CloudSessionAnswers, ReadingTable) {
  testing::expect_cases({
      // Fingerprints: truncated and file_stored keep none apart from false.
      {outcome<FingerprintsPage>, R"({"sessions":[]})", R"({"sessions":[],"truncated":null})"},
      {outcome<FingerprintsPage>, R"({"sessions":[{"id":"a","size":12},["b",null,null],["c","h","f.xrk",false]],"truncated":false})",
       R"({"sessions":[{"id":"a","file_hash":null,"original_filename":null,"file_stored":null},)"
       R"({"id":"b","file_hash":null,"original_filename":null,"file_stored":null},)"
       R"({"id":"c","file_hash":"h","original_filename":"f.xrk","file_stored":false}],"truncated":false})"},
      {outcome<FingerprintsPage>, R"([[]])", "invalid length 1, expected struct FingerprintsPage with 2 elements at line 1 column 4"},
      {outcome<FingerprintsPage>, R"({"truncated":false})", "missing field `sessions` at line 1 column 19"},
      {outcome<FingerprintsPage>, R"({"sessions":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {outcome<FingerprintsPage>, R"({"sessions":[["a",null]]})",
       "invalid length 2, expected struct FingerprintItem with 4 elements at line 1 column 23"},
      {outcome<FingerprintsPage>, R"({"sessions":[{"file_hash":"h"}]})", "missing field `id` at line 1 column 30"},
      {outcome<FingerprintsPage>, R"({"sessions":[{"id":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {outcome<FingerprintsPage>, R"({"sessions":[],"truncated":true,"truncated":true})",
       "duplicate field `truncated` at line 1 column 43"},

      // Trash state.
      {outcome<TrashState>, R"({"purge_enabled":true})", R"({"purge_enabled":true})"},
      {outcome<TrashState>, "[true]", R"({"purge_enabled":true})"},
      {outcome<TrashState>, "[]", "invalid length 0, expected struct TrashState with 1 element at line 1 column 2"},
      {outcome<TrashState>, "{}", "missing field `purge_enabled` at line 1 column 2"},
      {outcome<TrashState>, R"({"purge_enabled":true,"purge_enabled":false})",
       "duplicate field `purge_enabled` at line 1 column 37"},
      {outcome<TrashState>, R"({"purge_enabled":null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {outcome<TrashState>, R"({"purge_enabled":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 23"},
      {outcome<TrashState>, R"({"purge_enabled":true} x)", "trailing characters at line 1 column 24"},
      {outcome<TrashState>, R"({"purge_enabled":true,})", "trailing comma at line 1 column 23"},
      {outcome<TrashState>, R"({"purge\u005fenabled":true,"Purge_Enabled":false})", R"({"purge_enabled":true})"},

      // The class of a session: the rest of its answer is skipped.
      {outcome<CloudClass>, R"({"id":"c1","laps":[{"lap_time_ms":1}],"class":"kz","stats":{"a":[[]]}})", R"({"class":"kz"})"},
      {outcome<CloudClass>, R"({"id":"c1"})", R"({"class":null})"},
      {outcome<CloudClass>, R"({"class":null})", R"({"class":null})"},
      {outcome<CloudClass>, "[]", R"({"class":null})"},
      {outcome<CloudClass>, R"({"class":"a","class":"b"})", "duplicate field `class` at line 1 column 20"},
      {outcome<CloudClass>, R"({"class":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
  });
}

// In object form laps is the one member that must be present; even an empty list will do, but null
// will not. Unknown members are skipped whatever their type, and may even repeat, as id does here
// with a string and then a number. Known members may not repeat. One bad lap fails the whole
// record: with 1, 1.5 and 2 as lap times the error points at the 1.5, in column 45, and no partial
// list is returned.
TEST(CloudSessionDetailRecord, ReadingTable) {
  // What a detail with nothing but an empty lap list looks like once its defaults are filled in.
  // The keys stand in the order of the nine array elements, with laps last, which is why an array
  // of eight fails with length 8 and a tenth element counts as trailing characters.
  constexpr std::string_view kBare =
      R"({"original_filename":null,"driver_name":null,"racer":null,"session_date":null,"session_time":null,)"
      R"("duration_secs":null,"import_status":"ready","best_lap_id":null,"laps":[]})";
  // Whole numbers are accepted for the duration and written as floating point, so 95 comes back as
  // 95.0, but lap times must be integers. Values are not checked against each other or for sense:
  // best_lap_id may name a lap that is not in the list, and a lap time of -61000 is kept. The
  // second input is a raw string with a line break inside it, which is harmless between members,
  // as is the newline after the last input. In a row that expects an error, such a break would
  // change the reported line and column.
  testing::expect_cases({
      {outcome<CloudSessionDetail>, R"({"laps":[]})", kBare},
      {outcome<CloudSessionDetail>, R"({"id":"x","track_name":{"a":[1,[2]]},"id":1,"laps":[],"duration_secs":95,"best_lap_id":"none",
           "laps_count":3,"import_status":"queued"})",
       R"({"original_filename":null,"driver_name":null,"racer":null,"session_date":null,"session_time":null,)"
       R"("duration_secs":95.0,"import_status":"queued","best_lap_id":"none","laps":[]})"},
      {outcome<CloudSessionDetail>, R"(["a.xrk",null,null,"2024-05-01","10:00",900,"ready",null,[]])",
       R"({"original_filename":"a.xrk","driver_name":null,"racer":null,"session_date":"2024-05-01","session_time":"10:00",)"
       R"("duration_secs":900.0,"import_status":"ready","best_lap_id":null,"laps":[]})"},
      {outcome<CloudSessionDetail>, R"(["a.xrk",null,null,"2024-05-01","10:00",900,"ready",null])",
       "invalid length 8, expected struct CloudSessionDetail with 9 elements at line 1 column 57"},
      {outcome<CloudSessionDetail>, R"(["a.xrk",null,null,"2024-05-01","10:00",900,"ready",null,[],1])",
       "trailing characters at line 1 column 61"},
      {outcome<CloudSessionDetail>, R"({"duration_secs":95.5,"laps":[{"id":"l1","lap_time_ms":-61000,"x":1},[null,5]],"best_lap_id":"zz"})",
       R"({"original_filename":null,"driver_name":null,"racer":null,"session_date":null,"session_time":null,)"
       R"("duration_secs":95.5,"import_status":"ready","best_lap_id":"zz","laps":[{"id":"l1","lap_time_ms":-61000},{"id":null,"lap_time_ms":5}]})"},
      {outcome<CloudSessionDetail>, "{}", "missing field `laps` at line 1 column 2"},
      {outcome<CloudSessionDetail>, R"({"Laps":[]})", "missing field `laps` at line 1 column 11"},
      {outcome<CloudSessionDetail>, R"({"laps":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {outcome<CloudSessionDetail>, R"({"import_status":null,"laps":[]})",
       "invalid type: null, expected a string at line 1 column 21"},
      {outcome<CloudSessionDetail>, R"({"duration_secs":"95","laps":[]})",
       "invalid type: string \"95\", expected f64 at line 1 column 21"},
      {outcome<CloudSessionDetail>, R"({"racer":"a","racer":"a","laps":[]})", "duplicate field `racer` at line 1 column 20"},
      {outcome<CloudSessionDetail>, R"({"laps":[{"lap_time_ms":1},{"lap_time_ms":1.5},{"lap_time_ms":2}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 45"},
      {outcome<CloudSessionDetail>, R"({"laps":[{"id":"l1"}]})", "missing field `lap_time_ms` at line 1 column 20"},
      {outcome<CloudSessionDetail>, R"({"laps":[{"lap_time_ms":null}]})", "invalid type: null, expected i64 at line 1 column 28"},
      {outcome<CloudSessionDetail>, R"({"laps":[{"lap_time_ms":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
      {outcome<CloudSessionDetail>, R"({"laps":[["l1"]]})", "invalid length 1, expected struct CloudLap with 2 elements at line 1 column 15"},
      {outcome<CloudSessionDetail>, "{\"laps\":[]}\n", kBare},
  });
}

}  // namespace
}  // namespace corvale_desktop::cloud
