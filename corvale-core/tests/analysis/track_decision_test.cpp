/*
 * Checks how a session's position, its driven trace, the nearby tracks and the user's claim turn
 * into a decision to link, suggest, mark or do nothing, together with the case that led there. One
 * generated session supplies the position and the trace, and small builders place candidate tracks
 * around it, so a test varies just the input it is about. Most tests compare the whole result,
 * decision and case, since different cases can end in the same decision. The last tests fix the
 * log text of decisions and the normal form in which names are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lap_validity.hpp"
#include "testkit/gps_laps.hpp"
#include "track_identity.hpp"
#include "track_shape.hpp"

namespace corvale_core::track_identity {

// Failure messages show decisions in their log form.
void PrintTo(const TrackDecision& decision, std::ostream* out) { *out << to_string(decision); }
// Both overloads stay outside the unnamed namespace: GoogleTest finds PrintTo by
// argument-dependent lookup, which would not look in there.
void PrintTo(TrackDecisionCase decision_case, std::ostream* out) { *out << to_text(decision_case); }

namespace {

using Case = TrackDecisionCase;
using Decision = TrackDecision;

const GeoPoint kCentre{45.5, 9.2};

// A session of ten racing laps between an out and an in lap on an oval, its settled position and
// its trace, drawn the way an import draws them.
struct DrivenSession {
  // Initialised before the constructor body runs, which builds both the session and the matching
  // footprint from it.
  testkit::TrackOutline outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  ParsedSession session;
  GeoPoint fix;
  SessionTrace trace;

  // The order matters: the position is settled from the generated laps, and the trace is drawn
  // from those laps and that position. Both results are optionals dereferenced without a test, so
  // the spec must keep giving a usable position and trace.
  DrivenSession() {
    // Twelve laps of 50 s, of which the next two lines turn the first and last into an out and an
    // in lap, leaving ten to race. The noise keeps the trace from lying exactly on the footprint.
    testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(12, 50.0), .rate_hz = 10.0, .noise_m = 1.0};
    spec.laps.front().kind = testkit::LapKind::out_lap;
    spec.laps.back().kind = testkit::LapKind::in_lap;
    session = generate_session(spec);
    fix = *track_shape::settle_import_session_position(std::nullopt, session.laps);
    // A trace is drawn only when some candidate has a footprint, so this track is here to bring
    // one.
    const std::vector<CachedTrack> tracks{testkit::cached_track(1, "Home", kCentre, testkit::synthetic_footprint(outline))};
    trace = *parsed_session_decision_input(session.laps, fix, tracks).trace;
  }
};

// Built at the first call and kept for the whole run, so the session is generated once. It is
// const because the tests share it; a test that needs a variation changes its own copy.
const DrivenSession& driven() {
  static const DrivenSession session;
  return session;
}

// A point d metres north of p on the sphere that haversine_m measures.
GeoPoint north_of(GeoPoint p, double d) { return {p.lat + d / 6'371'000.0 * lap_validity::kRadiansToDegrees, p.lon}; }

// Without a footprint the candidate can be judged by distance alone.
TrackCandidate candidate(std::uint8_t id, std::string name, GeoPoint at, std::optional<TrackFootprint> footprint = {}) {
  return testkit::candidate_of(testkit::cached_track(id, std::move(name), at, std::move(footprint)));
}

// A candidate d metres north of the session's position, without footprint.
TrackCandidate at_distance(std::uint8_t id, double d) { return candidate(id, "Track " + std::to_string(id), north_of(driven().fix, d)); }

// Its footprint comes from the very outline the session drove, so the shape matches. It sits at
// the oval's centre, not at the session's position, unlike the candidates of at_distance.
TrackCandidate home(std::uint8_t id = 1, std::string name = "Home Circuit") {
  return candidate(id, std::move(name), kCentre, testkit::synthetic_footprint(driven().outline));
}

// Relies on cached_track giving the same Uuid for the same number, whatever the name and position.
Uuid id_of(std::uint8_t id) { return testkit::cached_track(id, "", kCentre).track.id; }

// The claim is left at its default, so the GPS evidence decides alone. Without the trace,
// footprints among the candidates have nothing to be compared with.
TrackDecisionInput gps_input(std::vector<TrackCandidate> candidates, bool with_trace = true) {
  TrackDecisionInput input;
  input.first_fix = driven().fix;
  input.candidates = std::move(candidates);
  if (with_trace) input.trace = driven().trace;
  return input;
}

// Decisions compare their distance exactly, so a caller must round a computed distance before
// comparing it with this one.
Decision link(std::uint8_t id, LinkBasis basis, double d) { return {Decision::Link{id_of(id), basis, d}}; }
Decision suggest_by(std::uint8_t id, TrackBasis basis) { return {Decision::Suggest{id_of(id), basis}}; }

// Leaves the distance unchecked. The assertion returns from this helper only, so the calling test
// goes on after a failure.
void expect_link(const TrackDecisionResult& result, std::uint8_t id, LinkBasis basis, Case c) {
  const auto* l = std::get_if<Decision::Link>(&result.first.value);
  ASSERT_TRUE(l) << to_string(result.first);
  EXPECT_EQ(l->track_id, id_of(id));
  EXPECT_EQ(l->basis, basis);
  EXPECT_EQ(result.second, c);
}

TEST(TrackDecision, CaseAWithoutAPositionOrANearTrack) {
  auto input = gps_input({at_distance(1, 500)});
  input.first_fix.reset();
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{{}, Case::A}));
  EXPECT_EQ(decide_track_identity(gps_input({})), (TrackDecisionResult{{}, Case::A}));
  EXPECT_EQ(decide_track_identity(gps_input({at_distance(1, 3'000.1)})), (TrackDecisionResult{{}, Case::A}));

  // A missing list is not an empty one: it has its own case, and even a name claim does not change
  // that.
  auto no_list = gps_input({});
  no_list.candidates.reset();
  EXPECT_EQ(decide_track_identity(no_list), (TrackDecisionResult{{}, Case::NoCandidateList}));
  no_list.claim.value = TrackClaim::Name{"Home"};
  EXPECT_EQ(decide_track_identity(no_list), (TrackDecisionResult{{}, Case::NoCandidateList}));
}

TEST(TrackDecision, CasesBAndCWithOneNearTrackAndItsShape) {
  const auto result = decide_track_identity(gps_input({home()}));
  expect_link(result, 1, LinkBasis::Shape, Case::B);
  // The session starts at the pit, 20 m from the track's reference position at the oval's centre.
  EXPECT_EQ(std::get<Decision::Link>(result.first.value).distance_m, candidate_distance_m(home(), driven().fix));
  EXPECT_NEAR(candidate_distance_m(home(), driven().fix), 20.0, 1.0);

  // The same line driven the other way round refutes the shape, and a 40 m offset leaves it
  // unsure. Neither drops a lone near track; both only lower the link to a suggestion.
  const auto reversed = candidate(2, "Reversed", kCentre, testkit::synthetic_footprint(driven().outline.reversed()));
  EXPECT_EQ(decide_track_identity(gps_input({reversed})), (TrackDecisionResult{suggest_by(2, {TrackBasis::Shape{}}), Case::C}));
  const auto moved = candidate(3, "Moved", kCentre, testkit::synthetic_footprint(driven().outline.shifted(40.0, 0.0)));
  EXPECT_EQ(decide_track_identity(gps_input({moved})), (TrackDecisionResult{suggest_by(3, {TrackBasis::Shape{}}), Case::C}));
}

TEST(TrackDecision, CaseDOnDistanceAlone) {
  struct Row {
    std::vector<double> distances;
    Decision decision;
  };
  // Alone, a track at 800 m is linked and one at 1,200 m only suggested. With the nearest at 300
  // m, a second track at 900 m makes the choice ambiguous, while one at 1,500 m does not. The last
  // row lies just inside the 3,000 m range whose far side case A checks.
  const std::vector<Row> rows{
      {{800}, link(1, LinkBasis::Distance, 800)},
      {{1'200}, suggest_by(1, {TrackBasis::Distance{}})},
      {{900, 300}, suggest_by(2, {TrackBasis::Distance{}})},
      {{1'500, 300}, link(2, LinkBasis::Distance, 300)},
      {{2'999.999}, suggest_by(1, {TrackBasis::Distance{}})},
  };
  for (const Row& row : rows) {
    std::vector<TrackCandidate> candidates;
    // Ids follow the position in the row, so an expected id of 2 shows that the nearest track wins
    // even when it is listed second.
    for (std::size_t i = 0; i < row.distances.size(); ++i) candidates.push_back(at_distance(static_cast<std::uint8_t>(i + 1), row.distances[i]));
    auto [decision, c] = decide_track_identity(gps_input(candidates));
    EXPECT_EQ(c, Case::D);
    // Going from metres to degrees and back through haversine_m loses the last digits, so the
    // distance is rounded to a millionth of a metre to equal the row's value. This changes the
    // local copy only.
    if (auto* l = std::get_if<Decision::Link>(&decision.value)) l->distance_m = std::round(l->distance_m * 1e6) / 1e6;
    EXPECT_EQ(decision, row.decision) << to_string(decision);
  }
  // At 50 m the distance would be enough for a link, but it cannot tell which layout was driven.
  auto layouts = at_distance(1, 50);
  layouts.several_layouts = true;
  EXPECT_EQ(decide_track_identity(gps_input({layouts})), (TrackDecisionResult{suggest_by(1, {TrackBasis::Distance{}}), Case::D}));
  // Footprints without a trace leave the distance rule.
  expect_link(decide_track_identity(gps_input({home()}, false)), 1, LinkBasis::Distance, Case::D);
}

TEST(TrackDecision, CaseEAmongSeveralNearTracks) {
  // A footprint-less neighbour within 1,000 m keeps the shape match a suggestion.
  EXPECT_EQ(decide_track_identity(gps_input({home(), at_distance(2, 600)})),
            (TrackDecisionResult{suggest_by(1, {TrackBasis::Shape{}}), Case::E}));
  // At 1,100 m the neighbour is still a candidate but no longer close enough to hold the link
  // back. Listing it first shows that the order does not matter here.
  expect_link(decide_track_identity(gps_input({at_distance(2, 1'100), home()})), 1, LinkBasis::Shape, Case::E);
  // A refuted neighbour does not stand in the way.
  const auto reversed = candidate(3, "Reversed", kCentre, testkit::synthetic_footprint(driven().outline.reversed()));
  expect_link(decide_track_identity(gps_input({reversed, home()})), 1, LinkBasis::Shape, Case::E);
  // Unsure beats a mismatch; of two matches the one listed first among equals is suggested.
  const auto moved = candidate(4, "Moved", kCentre, testkit::synthetic_footprint(driven().outline.shifted(40.0, 0.0)));
  EXPECT_EQ(decide_track_identity(gps_input({reversed, moved})), (TrackDecisionResult{suggest_by(4, {TrackBasis::Shape{}}), Case::E}));
  EXPECT_EQ(decide_track_identity(gps_input({home(5), home(6)})), (TrackDecisionResult{suggest_by(5, {TrackBasis::Shape{}}), Case::E}));
}

TrackDecisionInput named(std::vector<TrackCandidate> candidates, std::string name, bool with_trace = true) {
  auto input = gps_input(std::move(candidates), with_trace);
  input.claim.value = TrackClaim::Name{std::move(name)};
  return input;
}

TEST(TrackDecision, NameClaimsCasesFGAndH) {
  // The distance link stands when the names agree but for case, accents and punctuation.
  auto near = at_distance(1, 300);
  // Both spellings normalize to "pista d avila": the accent goes, the apostrophe becomes a space,
  // the double space shrinks to one and the exclamation mark drops off.
  near.name = "Pista d'Ávila";
  expect_link(decide_track_identity(named({near}, "PISTA  D AVILA!")), 1, LinkBasis::Distance, Case::F);

  // Another name: the known names decide.
  auto input = named({near}, "Monte Rosso");
  // Two spellings of one normalized name that lead to the same track count as one answer. The
  // track at 300 m, which would be linked without the claim, gives way to it.
  input.known_names = {{"monte-rosso", id_of(7)}, {"Monte Rosso", id_of(7)}};
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{suggest_by(7, {TrackBasis::Name{false}}), Case::G}));
  // The same normalized name now leads to two tracks, so nothing is suggested.
  input.known_names.push_back({"Monte rosso", id_of(8)});
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{{}, Case::G}));
  // Without a position the name alone decides, and the basis records that with its flag set.
  auto no_fix = named({near}, "Monte Rosso");
  no_fix.first_fix.reset();
  no_fix.known_names = {{"Monte Rosso", id_of(7)}};
  EXPECT_EQ(decide_track_identity(no_fix), (TrackDecisionResult{suggest_by(7, {TrackBasis::Name{true}}), Case::G}));

  // A shape link on a well-founded footprint is contested by a name that another track carries.
  const GeoPoint away = north_of(driven().fix, 2'000);
  // At 2,000 m the second track is near enough to be a candidate yet too far to weaken the shape
  // link to the first. The mark carries the id of the track the GPS points to, not of the one
  // named.
  auto contested = named({home(1, "Home Circuit"), candidate(2, "Away Kart", away)}, "away kart");
  EXPECT_EQ(decide_track_identity(contested), (TrackDecisionResult{{Decision::Mark{{TrackConflict::GpsOnOtherTrack{id_of(1)}}}}, Case::H}));
  // A name no other track carries, or a footprint of too few sessions, leaves the link.
  expect_link(decide_track_identity(named({home()}, "Nowhere")), 1, LinkBasis::Shape, Case::F);
  auto thin = home();
  thin.footprint->sessions = 2;
  expect_link(decide_track_identity(named({thin, candidate(2, "Away Kart", away)}, "Away Kart")), 1, LinkBasis::Shape, Case::F);

  // A name with nothing to compare gives the GPS decision as it stands.
  EXPECT_EQ(decide_track_identity(named({at_distance(1, 1'200)}, " -- ")), decide_track_identity(gps_input({at_distance(1, 1'200)})));
}

TEST(TrackDecision, ChosenTrackCaseI) {
  // The chosen track travels in the claim, so the candidate list can stay empty.
  auto input = gps_input({});
  input.claim.value = TrackClaim::Chosen{at_distance(1, 2'500)};
  const auto far = decide_track_identity(input);
  ASSERT_EQ(far.second, Case::I);
  const auto* mark = std::get_if<Decision::Mark>(&far.first.value);
  ASSERT_TRUE(mark);
  EXPECT_NEAR(std::get<TrackConflict::FarFromChosen>(mark->conflict.value).distance_m, 2'500.0, 1e-6);

  // Track and footprint both lie 1,500 m north of where the session drove. That distance alone
  // raises no mark, as the thin footprint below shows, so the conflict here comes from the shape.
  const auto away = testkit::synthetic_footprint(driven().outline.shifted(0.0, 1'500.0));
  input.claim.value = TrackClaim::Chosen{candidate(2, "Away", north_of(driven().fix, 1'500), away)};
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{{Decision::Mark{{TrackConflict::ShapeContradictsChosen{}}}}, Case::I}));
  input.claim.value = TrackClaim::Chosen{home()};
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{{}, Case::I}));
  auto thin = candidate(2, "Away", north_of(driven().fix, 1'500), away);
  thin.footprint->sessions = 2;
  input.claim.value = TrackClaim::Chosen{thin};
  EXPECT_EQ(decide_track_identity(input), (TrackDecisionResult{{}, Case::I}));
}

TEST(TrackDecision, InputsOfImportedAndStoredSessions) {
  const auto& d = driven();
  // Without a footprint among the candidates no trace is drawn.
  const std::vector<CachedTrack> plain{testkit::cached_track(2, "Plain", north_of(d.fix, 500))};
  const auto without = parsed_session_decision_input(d.session.laps, d.fix, plain);
  EXPECT_FALSE(without.trace);
  ASSERT_TRUE(without.candidates);
  EXPECT_EQ(without.candidates->size(), 1u);
  EXPECT_EQ(without.first_fix, d.fix);

  // The stored laps' telemetry, flagged racing and valid but for the out and in laps.
  std::vector<ChannelSeriesMap> stored;
  for (const ParsedLap& lap : d.session.laps) {
    ChannelSeriesMap map;
    map.sample_count = lap.rows.size();
    for (const ChannelRow& row : lap.rows) {
      map.channels["time"].push_back(row.time);
      // A row without a position still adds a value, NaN, so that index i means the same sample in
      // all three channels.
      map.channels["gps_lat"].push_back(row.get(ChannelSlot::gps_lat).value_or(std::nan("")));
      map.channels["gps_lon"].push_back(row.get(ChannelSlot::gps_lon).value_or(std::nan("")));
    }
    stored.push_back(std::move(map));
  }
  std::vector<FlaggedLap> flagged;
  // Keeps pointers into the stored laps, so that vector must be complete before this loop: growing
  // it later could move its elements. Of twelve laps, indexes 1 to 10 are flagged.
  for (std::size_t i = 0; i < stored.size(); ++i) flagged.push_back({&stored[i], i > 0 && i + 1 < stored.size()});
  const std::vector<CachedTrack> tracks{testkit::cached_track(1, "Home", kCentre, testkit::synthetic_footprint(d.outline))};
  const auto input = stored_session_decision_input(flagged, d.fix, tracks);
  ASSERT_TRUE(input.trace);
  EXPECT_NEAR(input.trace->length_m, d.trace.length_m, 0.01 * d.trace.length_m);
  expect_link(decide_track_identity(input), 1, LinkBasis::Shape, Case::B);
}

TEST(TrackDecision, LogForms) {
  const Uuid id = *parse_uuid("0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00");
  EXPECT_EQ(to_string({Decision::Link{id, LinkBasis::Shape, 412.5}}),
            "Link { track_id: 0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00, basis: Shape, distance_m: 412.5 }");
  EXPECT_EQ(to_string({Decision::Link{id, LinkBasis::Distance, 800.0}}),
            "Link { track_id: 0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00, basis: Distance, distance_m: 800.0 }");
  EXPECT_EQ(to_string({Decision::Suggest{id, {TrackBasis::Name{true}}}}),
            "Suggest { track_id: 0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00, basis: Name { without_gps: true } }");
  EXPECT_EQ(to_string({Decision::Suggest{id, {TrackBasis::Distance{}}}}),
            "Suggest { track_id: 0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00, basis: Distance }");
  EXPECT_EQ(to_string({Decision::Mark{{TrackConflict::FarFromChosen{2500.0}}}}), "Mark(FarFromChosen { distance_m: 2500.0 })");
  EXPECT_EQ(to_string({Decision::Mark{{TrackConflict::GpsOnOtherTrack{id}}}}),
            "Mark(GpsOnOtherTrack { track_id: 0c3a7a8e-2f4b-4c8e-9a51-4f7d2b9c1e00 })");
  EXPECT_EQ(to_string({Decision::Mark{{TrackConflict::ShapeContradictsChosen{}}}}), "Mark(ShapeContradictsChosen)");
  // A default decision is the one that does nothing, which is what the empty braces in the
  // expected results above stand for.
  EXPECT_EQ(to_string({}), "Nothing");
  EXPECT_EQ(to_text(Case::E), "E");
  EXPECT_EQ(to_text(Case::NoCandidateList), "NoCandidateList");

  // Distances print with the fewest digits that read back to the same value, and whole numbers
  // keep their ".0". The exponent form starts at 1e16 for large values and is used for 1.5e-5 but
  // not yet for 0.0001; it has no plus sign or leading zeros.
  auto metres = [](double d) { return to_string({Decision::Mark{{TrackConflict::FarFromChosen{d}}}}); };
  EXPECT_EQ(metres(1e16), "Mark(FarFromChosen { distance_m: 1e16 })");
  EXPECT_EQ(metres(1234567890123456.0), "Mark(FarFromChosen { distance_m: 1234567890123456.0 })");
  EXPECT_EQ(metres(0.0001), "Mark(FarFromChosen { distance_m: 0.0001 })");
  EXPECT_EQ(metres(0.000015), "Mark(FarFromChosen { distance_m: 1.5e-5 })");
  EXPECT_EQ(metres(0.1 + 0.2), "Mark(FarFromChosen { distance_m: 0.30000000000000004 })");
  EXPECT_EQ(metres(2.5e20), "Mark(FarFromChosen { distance_m: 2.5e20 })");
}

TEST(TrackNames, NormalizeToLowerCaseWordsWithoutAccents) {
  EXPECT_EQ(normalize_track_name("  Circuito  Internacional d'\u00C1vila "), "circuito internacional d avila");
  EXPECT_EQ(normalize_track_name("Stra\u00DFe \u00C7a\u00F1\u00F3n"), "strasse canon");
  // Letters outside the fold table are kept, lower-cased.
  EXPECT_EQ(normalize_track_name("\u00C6RE \u00D8st \u00DDr"), "\u00E6re \u00F8st \u00FDr");
  // The ordinal sign counts as part of the word, while the dash only separates. The capital sigma
  // lowers to the ordinary small one even at the end of a word, so lower-casing takes no account
  // of position.
  EXPECT_EQ(normalize_track_name("Kartódromo Nº 2 — \u0391\u03A3"), "kartodromo n\u00BA 2 \u03B1\u03C3");
  // The multiplication and division signs sit among the accented letters in Unicode but are
  // treated as punctuation, so no word is left.
  EXPECT_EQ(normalize_track_name("\u00D7\u00F7 -- !!"), "");
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(normalize_track_name("a\xFF" "b"), "a b");  // an invalid byte separates like punctuation
  // A character may lower to several; the combining dot is no letter of its own.
  EXPECT_EQ(normalize_track_name("\u0130stanbul"), "i stanbul");
}

}  // namespace
}  // namespace corvale_core::track_identity
