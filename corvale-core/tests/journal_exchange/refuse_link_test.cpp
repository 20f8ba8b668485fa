// A session's link to a person the cloud does not hold is refused on this computer: the edit
// leaves the journal, the session shows what the cloud holds (or what the edit replaced), and a
// link that cannot be shown is cleared.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/refuse_link.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {
namespace {

// Refuses driver links set on sessions and checks what remains in the session row, its history,
// the open conflicts and the journal. The fixture stores the scope and makes two drivers; a linked
// session starts with Ada and a local edit moves it to Bea, so there is an earlier value to go
// back to. A test may also store an image of what the cloud holds before it refuses the edit. The
// outcome is then folded into one line of text, which lets a table of cases compare all four
// places at once.
class RefuseLink : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    ASSERT_TRUE(store_sync_scope(c(), scope_));
    ada_ = person("Ada");
    bea_ = person("Bea");
  }

  std::string person(std::string_view first) {
    auto created = create_people_record(
        c(), "driver", json::parse_json_value(R"({"name":{"first_name":")" + std::string(first) + R"("}})").value(), scope_, now());
    EXPECT_TRUE(created.has_value());
    return created ? created->first : std::string();
  }

  // A session linked to Ada whose link this computer changed to Bea.
  std::string session_linked_to_bea(std::string_view id) {
    // The cloud id is the local id with C- in front, so s1 becomes C-s1. store_cloud_driver builds
    // the same text, and the two must agree for the image to belong to this session.
    testkit::seed_session(c(), id, {{"cloud_id", "C-" + std::string(id)}, {"driver_id", ada_}});
    return edit_session_group(c(), id, "driver", json::JsonValue(bea_), now()).value();
  }

  void store_cloud_driver(std::string_view session, const json::JsonValue& value) {
    const json::JsonValue stamp = json::JsonObject({{"edit_device", "web"},
                                                    {"edit_id", "018f0000-0000-7000-8000-0000000000aa"},
                                                    {"edit_time", "2024-05-01T10:00:00.000Z"}});
    ASSERT_TRUE(store_server_image(c(), scope_, {"session", "C-" + std::string(session), "C-" + std::string(session),
                                                 "driver"},
                                   value, stamp, 1));
  }

  // The session's driver by name, its history reasons, and the open conflicts' sides.
  std::string outcome(std::string_view session) {
    const std::string s(session);
    // Slashes separate the driver's name, the history, the open conflicts and the number of
    // journal edits left. The replaced time differs from run to run, so only its presence is
    // shown, as 1, and a missing lap is a dash. The history part has no fallback: a session
    // without history would make the entire text null, so each case relies on having at least its
    // refused row.
    return text("SELECT coalesce((SELECT d.name FROM sessions x LEFT JOIN drivers d ON d.id = x.driver_id WHERE x.id "
                "= '" + s + "'), 'none') || '/' || (SELECT group_concat(reason || coalesce(':' || note, ''), ',') "
                "FROM (SELECT * FROM sync_history WHERE session_id = '" + s + "' ORDER BY id)) || '/' || "
                "coalesce((SELECT group_concat(kind || ' kept ' || coalesce(kept_source, '-') || ' ' || "
                "coalesce(kept_value, '-') || ' replaced ' || replaced_source || ' ' || (replaced_time IS NOT NULL) "
                "|| ' ' || coalesce(lap_number, '-'), ',') FROM sync_conflicts WHERE session_id = '" + s +
                "' AND resolved_at IS NULL), 'none') || '/' || (SELECT count(*) FROM sync_journal WHERE session_id = '" +
                s + "')");
  }

  std::string ada_;
  std::string bea_;
};

TEST_F(RefuseLink, TheSessionShowsWhatTheCloudHoldsOrWhatTheEditReplaced) {
  struct Case {
    std::string session;
    std::string setup;  // "image", "ghost image", "no prior", "pending", or empty
    bool conflict = false;
    std::string outcome;
  };
  // Without an image, the case prior goes back to Ada from the edit's own history row. With
  // neither image nor history there is nothing to go back to, so no_prior stays on Bea, and its
  // conflict names this computer as the kept side. The ghost image names a person who is not here,
  // which clears the link. In pending a later edit still waits, so Bea stays shown and one journal
  // edit remains.
  const std::vector<Case> cases{
      {"image", "image", false, "Ada/local_edit,refused:Driver not found/none/0"},
      {"image_conflict", "image", true,
       "Ada/local_edit,refused:Driver not found/replaced kept web \"ADA\" replaced this_mac 1 -/0"},
      {"prior", "", false, "Ada/local_edit,refused:Driver not found/none/0"},
      {"no_prior", "no prior", true,
       "Bea/refused:Driver not found/replaced kept this_mac \"BEA\" replaced this_mac 1 -/0"},
      {"ghost", "ghost image", false, "none/local_edit,refused:Driver not found/none/0"},
      {"pending", "pending", false, "Bea/local_edit,refused:Driver not found/none/1"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.session);
    const std::string edit_id = session_linked_to_bea(t.session);
    if (t.setup == "image") store_cloud_driver(t.session, ada_);
    if (t.setup == "ghost image") store_cloud_driver(t.session, "ghost");
    // The history row of the edit holds the value it replaced, so deleting it takes away the last
    // source for a restore.
    if (t.setup == "no prior") testkit::run_sql(c(), "DELETE FROM sync_history WHERE edit_id = '" + edit_id + "'");
    if (t.setup == "pending") edit_session_group(c(), t.session, "driver", json::JsonValue(bea_), now()).value();
    auto refused = refuse_session_link_edit(c(), edit_id, "Driver not found", t.conflict);
    ASSERT_TRUE(refused.has_value()) << refused.error().to_string();
    EXPECT_TRUE(*refused);
    std::string expected = t.outcome;
    // The ids are made at run time, so the table writes ADA and BEA where a conflict holds an id.
    // Capitals keep these apart from the driver names Ada and Bea, which must stay as they are.
    // Each search starts again from the front, so an id must not contain its own placeholder.
    for (auto [id, name] : {std::pair{ada_, std::string("ADA")}, std::pair{bea_, std::string("BEA")}}) {
      for (std::size_t at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
        expected.replace(at, name.size(), id);
      }
    }
    EXPECT_EQ(outcome(t.session), expected);
  }
}

TEST_F(RefuseLink, ARestoreThatWasRefusedIsResolved) {
  const std::string edit_id = session_linked_to_bea("s1");
  const std::string conflict = insert_session_conflict(
      c(), {scope_, "s1", "driver", "replaced", std::nullopt, ConflictSide{"web", std::nullopt, "x"}, std::nullopt})
                                   .value();
  // Ties the open conflict to the edit as its restore. The refusal is then asked for without a new
  // conflict, so the row checked below is the one inserted above, now closed.
  testkit::run_sql(c(), "UPDATE sync_conflicts SET restore_edit_id = '" + edit_id + "'");
  ASSERT_TRUE(refuse_session_link_edit(c(), edit_id, "Driver not found", false).value());
  EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE id = '" + conflict + "' AND resolved_at IS NOT NULL"), 1);
}

TEST_F(RefuseLink, OnlyALinkEditOfAnExistingSessionIsRefused) {
  testkit::seed_session(c(), "s1", {{"cloud_id", "C1"}});
  testkit::seed_session(c(), "gone", {{"cloud_id", "C2"}});
  const std::string label = edit_session_group(c(), "s1", "label", json::JsonValue("Mine"), now()).value();
  const std::string gone = edit_session_group(c(), "gone", "driver", json::JsonValue(ada_), now()).value();
  testkit::run_sql(c(), "PRAGMA foreign_keys = OFF; DELETE FROM sessions WHERE id = 'gone'; PRAGMA foreign_keys = ON");
  const std::string people = edit_people_record(c(), scope_, "driver", ada_, "bio", "Fast", now()).value();
  const std::string before = journal_state();
  // The four ids are a session edit that is not a link, a link whose session is gone, an edit of a
  // person, and an id the journal does not hold.
  for (const std::string& id : {label, gone, people, std::string("no-such-edit")}) {
    SCOPED_TRACE(id);
    // Asks for a conflict on purpose, so that a refusal that wrongly went ahead would also show in
    // the conflict count below. An edit that does not qualify gives false as a normal result, not
    // an error.
    auto refused = refuse_session_link_edit(c(), id, "Driver not found", true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(*refused);
  }
  EXPECT_EQ(journal_state(), before);
  EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 0);
}

}  // namespace
}  // namespace corvale_core::library::journal
