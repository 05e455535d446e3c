/*
 * Runs the shell's IFileOpenDialog in folder mode within a single call. COM is entered first, then
 * the dialog is created, configured, shown and asked for its result; a failure on the way, the
 * start folder aside, ends the call with its HRESULT as the error. Scope-bound holders give back
 * the interfaces and the apartment, so early returns need no cleanup.
 */
#include "platform/folder_dialog.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <utility>

#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

std::error_code error_of(HRESULT result) { return {static_cast<int>(result), std::system_category()}; }

// Releases a COM interface when it goes.
template <typename Interface>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  // A copy would release the same reference twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  // Call it on an empty holder: a pointer already held would be overwritten without its Release.
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// The thread's COM apartment for the dialog, given back when the dialog is done; a thread that is
// in an apartment of the other kind already keeps it.
class Apartment {
 public:
  // S_FALSE, for a thread already in such an apartment, counts as success and needs its own
  // CoUninitialize; RPC_E_CHANGED_MODE fails and must not be balanced.
  Apartment() : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~Apartment() {
    if (entered_) ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool entered_;
};

}  // namespace

std::expected<std::optional<std::filesystem::path>, std::error_code> show_folder_dialog(const FolderPickRequest& request,
                                                                                        void* owner) {
  // Declared before the interface holders so that it is destroyed after them.
  const Apartment apartment;
  Held<IFileOpenDialog> dialog;
  HRESULT result =
      ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, dialog.out());
  if (FAILED(result)) return std::unexpected(error_of(result));
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(result = dialog->GetOptions(&options))) return std::unexpected(error_of(result));
  // Added to the current options, so the dialog's defaults stay set.
  if (FAILED(result = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST))) {
    return std::unexpected(error_of(result));
  }
  if (FAILED(result = dialog->SetTitle(widen(request.title).c_str()))) return std::unexpected(error_of(result));
  if (request.start_folder) {
    // A start folder that is gone or unreadable leaves the choice to the dialog.
    Held<IShellItem> start;
    if (SUCCEEDED(::SHCreateItemFromParsingName(request.start_folder->c_str(), nullptr, IID_IShellItem, start.out()))) {
      dialog->SetFolder(start.get());
    }
  }
  result = dialog->Show(static_cast<HWND>(owner));
  // Cancelling arrives as a failed HRESULT, so it must be tested before FAILED.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
  if (FAILED(result)) return std::unexpected(error_of(result));
  Held<IShellItem> chosen;
  if (FAILED(result = dialog->GetResult(reinterpret_cast<IShellItem**>(chosen.out())))) {
    return std::unexpected(error_of(result));
  }
  PWSTR name = nullptr;
  if (FAILED(result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &name))) return std::unexpected(error_of(result));
  // Copies the text before its COM allocation is freed.
  std::filesystem::path folder(name);
  ::CoTaskMemFree(name);
  return std::optional<std::filesystem::path>(std::move(folder));
}

}  // namespace quorvel::platform
