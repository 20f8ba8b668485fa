/*
 * Moves session setups between the session_setups table and JSON maps, and decides which setup a
 * session shows. Reads turn each column into JSON by its field's kind; group writes merge the
 * group into the normalised row and then insert, update or delete it. A session without a row
 * first has its sync traces checked, and only without any is another session's setup looked up.
 * The definitions of custom setup fields are listed and replaced per account. SQL column lists,
 * placeholders and bound values all follow the order of kSetupFields or of a group's fields, and
 * must change together.
 */
#include "library/setup_storage.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "base/db/guards.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "library/people.hpp"

namespace corvale_core::library {

namespace {

constexpr std::string_view kSetupLogTarget = "corvale_core::library::setup";

// Separates by whether anything was written yet, which relies on the parts not being empty: "?3"
// and "?4" give "?3, ?4".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Shared by the SELECT and the INSERT. setup_from_row and the insert's parameters count on this
// order.
std::string field_list() {
  std::vector<std::string> names;
  for (SetupField field : kSetupFields) names.emplace_back(to_text(field));
  return joined(names);
}

std::string setup_group_list() { return joined(sql_quoted_names(kAllSetupGroups)); }

// A text becomes a view into the given value, so the db::Value must stay alive and in place until
// the statement has run. Whatever is neither integer, real nor text is bound as null.
db::Param as_param(const db::Value& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return std::string_view(*s);
  return nullptr;
}

// Expects the column order of read_session_setup_row: four texts at 0 to 3, then the twenty fields
// at 4 to 23. The first column that fails to read fails the whole row.
std::expected<SessionSetup, db::Error> setup_from_row(const db::Row& row) {
  auto head = row.columns<std::string, std::string, std::string, std::string>();
  if (!head) return std::unexpected(std::move(head.error()));
  auto& [id, session_id, created_at, updated_at] = *head;
  SessionSetup setup{std::move(id), std::move(session_id), std::move(created_at), std::move(updated_at), {}};
  for (std::size_t i = 0; i < kSetupFields.size(); ++i) {
    // The offset 4 skips the id, the session and the two times; kSetupFields[0] is column 4 and
    // the last field, at i = 19, is column 23.
    auto value = read_setup_column_value(row, static_cast<int>(4 + i), kSetupFields[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    setup.values.insert_or_assign(std::string(to_text(kSetupFields[i])), std::move(*value));
  }
  return setup;
}

// Makes a missing row an empty optional and turns other failures into the library's error type.
std::expected<std::optional<SessionSetup>, LibraryError> optional_setup(std::expected<SessionSetup, db::Error> read) {
  auto row = db::optional_row(std::move(read));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return std::move(*row);
}

}  // namespace

// Treats bad content in two ways: a column of the wrong type is an error for the caller, while a
// text that does not parse as JSON is logged and read as null, so one damaged object does not
// block the rest of the setup. The field rules are not applied here; normalize_setup_value_map
// does that.
std::expected<json::JsonValue, db::Error> read_setup_column_value(const db::Row& row, int index, SetupField field) {
  switch (setup_field_kind(field)) {
    case SetupFieldKind::integer: {
      auto n = row.opt_int64(index);
      if (!n) return std::unexpected(std::move(n.error()));
      return *n ? json::JsonValue(**n) : json::JsonValue();
    }
    case SetupFieldKind::number: {
      auto d = row.opt_real(index);
      if (!d) return std::unexpected(std::move(d.error()));
      // JSON has no form for NaN or infinity, so a stored one reads as null.
      return *d && std::isfinite(**d) ? json::JsonValue(**d) : json::JsonValue();
    }
    case SetupFieldKind::text:
    case SetupFieldKind::long_text: {
      auto text = row.opt_text(index);
      if (!text) return std::unexpected(std::move(text.error()));
      return *text ? json::JsonValue(std::move(**text)) : json::JsonValue();
    }
    case SetupFieldKind::object: {
      auto text = row.opt_text(index);
      if (!text) return std::unexpected(std::move(text.error()));
      if (!*text) return json::JsonValue();
      auto value = json::parse_json_value(**text);
      if (!value) {
        // The entry names the column and the parse error but leaves out the stored text.
        log::warn(kSetupLogTarget, "a stored setup value did not read",
                  {{"error", json::to_string(value.error())}, {"column", to_text(field)}});
        return json::JsonValue();
      }
      return std::move(*value);
    }
  }
  return json::JsonValue();
}

// The values come back as stored. Callers that compare or merge them normalise them first.
std::expected<std::optional<SessionSetup>, LibraryError> read_session_setup_row(db::Connection& connection,
                                                                               std::string_view session_id) {
  return optional_setup(connection.query_row(
      "SELECT id, session_id, created_at, updated_at, " + field_list() + " FROM session_setups WHERE session_id = ?1",
      {session_id}, setup_from_row));
}

// Puts the four record members beside the fields in one flat object. This works because no setup
// field is named id, session_id, created_at or updated_at; a field with such a name would be
// overwritten here.
json::JsonObject setup_record_to_json(const SessionSetup& setup) {
  json::JsonObject out = setup.values;
  out.insert_or_assign("id", setup.id);
  out.insert_or_assign("session_id", setup.session_id);
  out.insert_or_assign("created_at", setup.created_at);
  out.insert_or_assign("updated_at", setup.updated_at);
  return out;
}

// Brings stored values to the form that newly checked ones have: a weight column always reads as a
// real, so 72.0 becomes the integer 72, and an empty text becomes null.
SetupValues read_setup_value_map(const SessionSetup& setup) { return normalize_setup_value_map(setup.values); }

// The result has three levels: an empty optional when the session does not exist, a JSON null when
// it has no setup or the whole group is empty, and otherwise the group's object.
std::expected<std::optional<json::JsonValue>, LibraryError> read_setup_group_value(db::Connection& connection,
                                                                                  std::string_view session_id,
                                                                                  SetupGroup group) {
  // Asked first because a missing setup row alone cannot tell an unknown session from one without
  // a setup.
  auto exists = connection.exists("SELECT 1 FROM sessions WHERE id = ?1", {session_id});
  if (!exists) return std::unexpected(LibraryError(std::move(exists.error())));
  if (!*exists) return std::nullopt;
  auto setup = read_session_setup_row(connection, session_id);
  if (!setup) return std::unexpected(std::move(setup.error()));
  if (!*setup) return json::JsonValue();
  return setup_group_value_from_map(group, read_setup_value_map(**setup));
}

// Expects a value that has passed check_setup_field_value. One that does not fit its kind is not
// refused but gives a default db::Value, so skipping the check could lose data without an error.
db::Value setup_value_to_sql(SetupFieldKind kind, const json::JsonValue& value) {
  switch (kind) {
    case SetupFieldKind::integer:
      // Checked whole numbers are already integers, so a real here was not accepted by the field's
      // rule and is not stored.
      if (value.kind() != json::JsonValue::Kind::real) {
        if (const auto n = value.as_i64()) return *n;
      }
      return {};
    case SetupFieldKind::number:
      if (const auto d = value.as_f64()) return *d;
      return {};
    case SetupFieldKind::text:
    case SetupFieldKind::long_text:
      if (const std::string* text = value.as_string()) return *text;
      return {};
    case SetupFieldKind::object:
      // Without this test a null would be written as the JSON text "null" and the column would not
      // count as empty.
      if (value.is_null()) return {};
      return json::write_value(value);
  }
  return {};
}

// Expects checked values for fields of the given group, as setup_group_value_to_columns returns
// them. The choice between insert, update and delete rests on the row read at the start, so
// nothing else may change that row before the statement runs.
std::expected<void, LibraryError> write_session_setup_groups(
    db::Connection& connection, std::string_view session_id, SetupGroup group,
    std::span<const std::pair<SetupField, json::JsonValue>> values) {
  auto current = read_session_setup_row(connection, session_id);
  if (!current) return std::unexpected(std::move(current.error()));
  // Starts from all twenty fields, either normalised from the row or all null, so find() in the
  // lambda below has a member for each field.
  SetupValues map = *current ? normalize_setup_value_map((*current)->values) : normalize_setup_value_map({});
  for (const auto& [field, value] : values) map.insert_or_assign(std::string(to_text(field)), value);

  const auto column = [&](SetupField field) { return setup_value_to_sql(setup_field_kind(field), *map.find(to_text(field))); };
  // Looks at the merged map and not just the new group: clearing the notes deletes the row only if
  // the other groups are empty too. With no row present the delete matches nothing, so an empty
  // setup is not inserted.
  const bool empty = std::ranges::all_of(map, [](const auto& member) { return member.second.is_null(); });
  if (empty)
    return db::done(connection.execute("DELETE FROM session_setups WHERE session_id = ?1", {session_id}));

  std::vector<db::Value> columns;
  std::vector<db::Param> params{session_id};
  // For a new row ?1 is the session, ?2 the new id and ?3 to ?22 the twenty fields. The two
  // numbers in the placeholder call must follow when the number of fields changes. The insert
  // names neither created_at nor updated_at and leaves both to the table.
  if (!*current) {
    const std::string id = to_string(new_uuid_v4());
    params.emplace_back(id);
    // All values are collected before the first parameter is made. The parameters view texts
    // inside this vector, and growing it afterwards could move them.
    for (SetupField field : kSetupFields) columns.push_back(column(field));
    for (const db::Value& value : columns) params.push_back(as_param(value));
    return db::done(connection.execute("INSERT INTO session_setups (session_id, id, " + field_list() +
                                           ") VALUES (?1, ?2, " +
                                           joined(sql_placeholders(std::size_t{3}, std::size_t{22})) + ")",
                                       params));
  }
  const std::span<const SetupField> fields = setup_group_fields(group);
  // An update touches only the columns of the given group, so the other groups keep their stored
  // bytes even where the merged map holds a normalised form. ?1 is the session and the group's
  // fields start at ?2.
  for (SetupField field : fields) columns.push_back(column(field));
  for (const db::Value& value : columns) params.push_back(as_param(value));
  return db::done(
      connection.execute("UPDATE session_setups SET " + joined(sql_set_assignments(fields, 0)) +
                             ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE session_id = ?1",
                         params));
}

namespace {

// An account of a row's first two columns: its address and its user.
std::expected<Scope, db::Error> read_scope(const db::Row& row) {
  auto c = row.columns<std::string, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  return Scope{std::move(std::get<0>(*c)), std::move(std::get<1>(*c))};
}

// The accounts that hold server images, each found by one seek of the images' key: the images are
// keyed by account first, so a record's images are looked up account by account, never by a walk
// of every account's images.
std::expected<std::vector<Scope>, LibraryError> server_image_scopes(db::Connection& connection) {
  // Steps through the distinct accounts in key order. With images for (A, 1), (A, 2) and (B, 1),
  // the first query finds (A, 1), the same-address step (A, 2), then that step finds nothing and
  // the next address gives (B, 1). Each step asks for a strictly greater key, so no account comes
  // twice and the walk ends.
  constexpr std::string_view kScope = "SELECT base_url, account_user_id FROM sync_server_images";
  constexpr std::string_view kOrder = " ORDER BY base_url, account_user_id LIMIT 1";
  // The next account of the same address, else the first of the next address: each a seek.
  auto same_address = connection.prepare(std::string(kScope) + " WHERE base_url = ?1 AND account_user_id > ?2" +
                                         std::string(kOrder));
  if (!same_address) return std::unexpected(LibraryError(std::move(same_address.error())));
  auto next_address = connection.prepare(std::string(kScope) + " WHERE base_url > ?1" + std::string(kOrder));
  if (!next_address) return std::unexpected(LibraryError(std::move(next_address.error())));
  std::vector<Scope> scopes;
  auto found = db::optional_row(connection.query_row(std::string(kScope) + std::string(kOrder), {}, read_scope));
  while (found && *found) {
    scopes.push_back(std::move(**found));
    // This reference points into the vector, so both queries of this turn must finish before the
    // next push_back, which may move the elements.
    const Scope& last = scopes.back();
    found = db::optional_row(same_address->query_row({last.base_url, last.account_user_id}, read_scope));
    // Tried only after a successful search that found no row. An error keeps its place in found,
    // ends the loop and is returned below it.
    if (found && !*found) found = db::optional_row(next_address->query_row({last.base_url}, read_scope));
  }
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return scopes;
}

}  // namespace

// Answers whether a setup group of the session left a trace in sync, even if its setup row is
// gone: a journal entry under the local id, or a server image with a stamp under the cloud id. The
// journal is asked first because one query settles it, without listing the accounts.
std::expected<bool, LibraryError> session_has_setup_history(db::Connection& connection, std::string_view session_id) {
  const std::string groups = setup_group_list();
  auto journaled = connection.query_row(
      "SELECT EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = ?1 AND j.record_type = 'session' AND "
      "j.group_name IN (" + groups + "))",
      {session_id}, [](const db::Row& row) { return row.flag(0); });
  if (!journaled) return std::unexpected(LibraryError(std::move(journaled.error())));
  if (*journaled) return true;
  auto scopes = server_image_scopes(connection);
  if (!scopes) return std::unexpected(std::move(scopes.error()));
  // Prepared once and run per account. A session whose cloud_id is null matches no image, since a
  // comparison with null is not true in SQL.
  auto imaged = connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM sessions s JOIN sync_server_images i ON i.base_url = ?2 AND i.account_user_id = ?3 "
      "AND i.record_type = 'session' AND i.record_id = s.cloud_id WHERE s.id = ?1 AND i.stamp IS NOT NULL AND "
      "i.group_name IN (" + groups + "))");
  if (!imaged) return std::unexpected(LibraryError(std::move(imaged.error())));
  for (const Scope& scope : *scopes) {
    auto found = imaged->query_row({session_id, scope.base_url, scope.account_user_id},
                                   [](const db::Row& row) { return row.flag(0); });
    if (!found) return std::unexpected(LibraryError(std::move(found.error())));
    if (*found) return true;
  }
  return false;
}

// Picks the latest other session that has a setup and returns that session's row, so the result
// carries the other session's id. The choice stays within one account where one is known, so a
// setup from another account's session is not offered.
std::expected<std::optional<SessionSetup>, LibraryError> build_session_setup_view(db::Connection& connection,
                                                                                 std::string_view session_id) {
  auto current = current_people_scope(connection);
  if (!current) return std::unexpected(std::move(current.error()));
  auto own = connection.prepare(
      "SELECT r.base_url, r.account_user_id FROM sync_records r JOIN sessions s ON s.cloud_id = r.record_id WHERE "
      "s.id = ?1 AND r.record_type = 'session' ORDER BY r.base_url, r.account_user_id");
  if (!own) return std::unexpected(LibraryError(std::move(own.error())));
  auto scopes = own->query({session_id}, read_scope);
  if (!scopes) return std::unexpected(LibraryError(std::move(scopes.error())));
  std::optional<Scope> search = *current;
  // The current account is kept when the session is recorded under it or under no account at all.
  // Otherwise the first recorded account in sort order is used: for a session recorded under X and
  // Y, the current account Y gives Y, while Z, or no current account, gives X.
  if (!scopes->empty() && (!*current || std::ranges::find(*scopes, **current) == scopes->end())) {
    search = scopes->front();
  }
  // The sessions are found from the setups (CROSS JOIN keeps that order): a library with few setups
  // is not walked whole, session by session, to find them.
  auto other = db::optional_row(connection.query_row(
      "SELECT ss.session_id FROM session_setups ss CROSS JOIN sessions s ON s.id = ss.session_id WHERE "
      "s.deleted_at IS NULL AND ss.session_id <> ?1 AND (?2 IS NULL OR s.cloud_id IS NULL OR EXISTS (SELECT 1 FROM "
      "sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id AND r.base_url = ?2 AND "
      "r.account_user_id = ?3)) ORDER BY s.session_date DESC, s.created_at DESC, ss.session_id DESC LIMIT 1",
      {session_id, search ? db::Param(search->base_url) : db::Param(nullptr),
       search ? db::Param(search->account_user_id) : db::Param(nullptr)},
      [](const db::Row& row) { return row.text(0); }));
  if (!other) return std::unexpected(LibraryError(std::move(other.error())));
  if (!*other) return std::nullopt;
  return read_session_setup_row(connection, **other);
}

// Tries three sources in a fixed order. The session's own setup wins, marked false. Failing that,
// a sync trace gives the default view, so a session whose setup was removed does not show someone
// else's values. Only then comes another session's setup, marked true.
std::expected<SessionSetupView, LibraryError> answer_session_setup_view(db::Connection& connection,
                                                                        std::string_view session_id) {
  auto own = read_session_setup_row(connection, session_id);
  if (!own) return std::unexpected(std::move(own.error()));
  if (*own) return SessionSetupView{std::move(*own), false};
  auto history = session_has_setup_history(connection, session_id);
  if (!history) return std::unexpected(std::move(history.error()));
  if (*history) return SessionSetupView{};
  auto other = build_session_setup_view(connection, session_id);
  if (!other) return std::unexpected(std::move(other.error()));
  // The mark is true even when no other session was found, so a caller must look at the setup
  // before relying on it.
  return SessionSetupView{std::move(*other), true};
}

std::string_view setup_field_default_kind() { return "text"; }

// The result is ordered by sort_order, and field_key decides between equal positions, so the order
// does not vary between calls.
std::expected<std::vector<SetupFieldDefinition>, LibraryError> list_setup_field_definitions(db::Connection& connection,
                                                                                           const Scope& scope) {
  auto statement = connection.prepare(
      "SELECT id, field_key, label, field_type, unit, options, sort_order, created_at FROM setup_field_definitions "
      "WHERE base_url = ?1 AND account_user_id = ?2 ORDER BY sort_order, field_key");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = statement->query(
      {scope.base_url, scope.account_user_id}, [&](const db::Row& row) -> std::expected<SetupFieldDefinition, db::Error> {
        // The types and the names bound below follow the order of the SELECT. Only unit and
        // options may be null; a null elsewhere is a read error. The account is not selected, as
        // the WHERE clause has already fixed it, and is filled in from scope.
        auto c = row.columns<std::string, std::string, std::string, std::string, std::optional<std::string>,
                             std::optional<std::string>, std::int32_t, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [id, key, label, type, unit, options, sort_order, created_at] = *c;
        return SetupFieldDefinition{std::move(id),   scope.account_user_id, std::move(key),
                                    std::move(label), std::move(type),      std::move(unit),
                                    options ? json_text_or_null(*options) : json::JsonValue(),
                                    sort_order,       std::move(created_at)};
      });
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  return std::move(*rows);
}

// Makes the given list the account's whole set: definitions that are not in it disappear, and an
// empty list clears the account. The account columns are taken from scope and not from the
// definitions.
std::expected<void, LibraryError> replace_setup_field_definitions(db::Connection& connection, const Scope& scope,
                                                                  std::span<const SetupFieldDefinition> definitions) {
  // Holds the delete and the inserts together. An early return after a failure does not reach
  // release(), so the cleared table is not confirmed without its new rows.
  auto savepoint = db::Savepoint::begin(connection, "setup_fields_replace");
  if (!savepoint) return std::unexpected(LibraryError(std::move(savepoint.error())));
  if (auto cleared = db::done(connection.execute(
          "DELETE FROM setup_field_definitions WHERE base_url = ?1 AND account_user_id = ?2",
          {scope.base_url, scope.account_user_id}));
      !cleared) {
    return cleared;
  }
  for (const SetupFieldDefinition& d : definitions) {
    // A JSON null is stored as SQL null rather than as the text "null", matching how the list
    // function reads it back.
    const std::optional<std::string> options =
        d.options.is_null() ? std::nullopt : std::optional<std::string>(json::write_value(d.options));
    // The account's rows are already gone, so a conflict arises from a key that occurs twice in
    // the list. The later definition then replaces the earlier one in full, its id included.
    if (auto stored = db::done(
            connection.execute_cached("INSERT INTO setup_field_definitions (base_url, account_user_id, id, "
                                      "field_key, label, field_type, unit, "
                                      "options, sort_order, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                      "?8, ?9, ?10) ON CONFLICT (base_url, "
                                      "account_user_id, field_key) DO UPDATE SET id = excluded.id, label = "
                                      "excluded.label, field_type = "
                                      "excluded.field_type, unit = excluded.unit, options = "
                                      "excluded.options, sort_order = excluded.sort_order, "
                                      "created_at = excluded.created_at",
                                      {scope.base_url, scope.account_user_id, d.id, d.field_key, d.label,
                                       d.field_type, d.unit, options, d.sort_order, d.created_at}));
        !stored) {
      return stored;
    }
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(LibraryError(std::move(released.error())));
  return {};
}

}  // namespace corvale_core::library
