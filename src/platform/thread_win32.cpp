#include <windows.h>
#include <process.h>

#include <exception>
#include <string>

#include "platform/thread.hpp"
#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

struct BigStackJob {
  const std::function<void()>* job;
  std::exception_ptr failure;
};

unsigned __stdcall run_big_stack_job(void* raw) {
  auto* work = static_cast<BigStackJob*>(raw);
  try {
    (*work->job)();
  } catch (...) {
    work->failure = std::current_exception();
  }
  return 0;
}

// Thread names came with Windows 10; looked up, so that the program still starts where the system
// has none.
void name_thread(HANDLE thread, std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto found = ::GetProcAddress(kernel, "SetThreadDescription");
  if (found == nullptr) return;
  const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
  set_description(thread, widen(name).c_str());
}

std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return lossy_narrow(message);
}

}  // namespace

std::expected<void, std::string> run_on_big_stack(std::size_t stack_bytes, std::string_view name,
                                                  const std::function<void()>& job) {
  BigStackJob work{&job, nullptr};
  // The C library's own start, so that its per-thread state is set up for the job. The size is
  // reserved, not committed: pages are taken as the stack grows.
  const std::uintptr_t started = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_big_stack_job,
                                                  &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) return std::unexpected(system_message(::GetLastError()));
  const auto thread = reinterpret_cast<HANDLE>(started);
  name_thread(thread, name);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  if (work.failure) std::rethrow_exception(work.failure);
  return {};
}

}  // namespace quorvel::platform
