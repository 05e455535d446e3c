/*
 * Gives a command's error text the kind the page acts on, by scanning one constant table for a
 * byte-for-byte equal message. Three messages share the save-missing kind; one means signed out.
 */
#include "app/error_kinds.hpp"

#include <array>

#include "app/status_commands.hpp"
#include "service/sign_in.hpp"

namespace quorvel::app {

namespace {

constexpr std::array kRows = {
    ErrorKindRow{kAccountUnavailableMessage, kSaveMissingKind},
    ErrorKindRow{kSaveNotWrittenMessage, kSaveMissingKind},
    ErrorKindRow{kSaveUnavailableMessage, kSaveMissingKind},
    ErrorKindRow{service::kRefusedKeyMessage, kSignedOutKind},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const ErrorKindRow> error_kinds() { return kRows; }

std::optional<std::string_view> error_kind(std::string_view message) {
  for (const ErrorKindRow& row : kRows) {
    if (row.message == message) return row.kind;
  }
  return std::nullopt;
}

}  // namespace quorvel::app
