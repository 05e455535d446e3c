#pragma once
// The kinds of command error that the page acts on, beside the message it shows. The page decides
// by the kind and never by the wording, so a message can be reworded here without the page
// changing its mind. Every reply of every backend is classified by `error_kind`, in this one
// place, from the very constants that make the messages.

#include <optional>
#include <span>
#include <string_view>

namespace quorvel::app {

// The save check finds no save to read yet (no account folder, no save file, or one the game has
// not written since the addon was installed): the page says so instead of showing a failure.
inline constexpr std::string_view kSaveMissingKind = "save-missing";
// The service refused the saved key: the page forgets who is signed in.
inline constexpr std::string_view kSignedOutKind = "signed-out";

struct ErrorKindRow {
  std::string_view message;
  std::string_view kind;
};

// Every message that carries a kind, with its kind.
std::span<const ErrorKindRow> error_kinds();

// The kind of a command's error message; none for any other text, however close.
std::optional<std::string_view> error_kind(std::string_view message);

}  // namespace quorvel::app
