/*
 * Builds the database layer's errors and their texts. The Error factories pair a kind with a
 * finished message, so the values that caused a failure survive only as text, apart from SQLite's
 * code. LibraryError wraps such an Error or stands alone for file and schema failures, and its
 * prefix is added only when the text is asked for.
 */
#include "base/db/error.hpp"

#include <string>

namespace corvale_core::db {

std::string_view to_text(StorageClass storage_class) {
  switch (storage_class) {
    case StorageClass::integer:
      return "Integer";
    case StorageClass::real:
      return "Real";
    case StorageClass::text:
      return "Text";
    case StorageClass::blob:
      return "Blob";
    case StorageClass::null:
      return "Null";
  }
  // Reached only by a value outside the enumerators, as a cast could make; it reads as null.
  return "Null";
}

// Keeps the caller's code, while the other factories here pass 0, so a code says something only
// for this kind.
Error Error::sqlite(int code, std::string message) { return Error(Kind::sqlite, code, std::move(message)); }

Error Error::no_rows() { return Error(Kind::no_rows, 0, "query returned no rows"); }

Error Error::parameter_count(int given, int declared) {
  return Error(Kind::parameter_count, 0,
               "wrong number of parameters passed to query: got " + std::to_string(given) + ", needed " +
                   std::to_string(declared));
}

Error Error::column_type(int index, std::string_view name, StorageClass found) {
  return Error(Kind::column_type, 0,
               "invalid column type " + std::string(to_text(found)) + " at index " + std::to_string(index) +
                   ", name " + std::string(name));
}

Error Error::out_of_range(int index, std::int64_t value) {
  return Error(Kind::out_of_range, 0,
               "integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
}

Error Error::conversion(int index, StorageClass stored, std::string_view cause) {
  return Error(Kind::conversion, 0,
               "conversion error from type " + std::string(to_text(stored)) + " at index " +
                   std::to_string(index) + ": " + std::string(cause));
}

Error Error::column_index(int index) {
  return Error(Kind::column_index, 0, "invalid column index " + std::to_string(index));
}

Error Error::execute_returned_results() {
  return Error(Kind::execute_returned_results, 0, "execute returned results");
}

// The message is read before the body moves the error away; in the other order it would come from
// a moved-from object.
LibraryError::LibraryError(Error error) : kind_(Kind::database), cause_(error.message()) {
  db_error_ = std::move(error);
}

LibraryError LibraryError::file(std::string cause) { return LibraryError(Kind::file, std::move(cause)); }

LibraryError LibraryError::schema(std::string cause) { return LibraryError(Kind::schema, std::move(cause)); }

LibraryError LibraryError::newer_schema(std::uint32_t stored, std::uint32_t known) {
  LibraryError error(Kind::schema, "database is at schema version " + std::to_string(stored) +
                                       ", this build knows " + std::to_string(known));
  // Lets a caller tell this case from other schema errors without parsing the text, as the kind is
  // the same.
  error.newer_schema_ = true;
  return error;
}

// The prefix follows the kind: stored version 9 against known 7 gives "schema: database is at
// schema version 9, this build knows 7".
std::string LibraryError::to_string() const {
  switch (kind_) {
    case Kind::database:
      return "sqlite: " + cause_;
    case Kind::file:
      return "io: " + cause_;
    case Kind::schema:
      return "schema: " + cause_;
  }
  return cause_;
}

}  // namespace corvale_core::db
