// holdOpen: a Windows test tool. Opens FILE for reading with no sharing at all, runs PROGRAM with
// its arguments on the same standard handles while the file is held, and ends with PROGRAM's
// status: the other program that holds a file open, as a user's editor or viewer may.
// Usage: holdOpen FILE PROGRAM [ARGUMENTS...]; status 125 when it cannot do that.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace {

// Quoted as the runtime's parser splits a command line again.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  return out.append(2 * backslashes, L'\\') + L"\"";
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments || count < 3) return 125;
  HANDLE held = ::CreateFileW(arguments[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 125;
  std::wstring line;
  for (int i = 2; i < count; ++i) line.append(i > 2 ? L" " : L"").append(quoted(arguments[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
    return 125;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(held);
  return static_cast<int>(status);
}
