// The Win32 half's failure table: Win32 error codes give the texts of the failure report.
#include <gtest/gtest.h>

#include <string>

#include "platformU.h"
#include "textFilesU.h"

namespace {

TEST(Win32FailureTable, MapsWin32CodesOntoTheTexts) {
  struct TextCase {
    int code;
    const char* text;
  };
  const TextCase cases[] = {
      {2, "File not found"},       // ERROR_FILE_NOT_FOUND
      {3, "Invalid filename"},     // ERROR_PATH_NOT_FOUND
      {4, "Too many open files"},  // ERROR_TOO_MANY_OPEN_FILES
      {5, "File access denied"},   // ERROR_ACCESS_DENIED, also a directory opened as a file
      {39, "Disk full"},           // ERROR_HANDLE_DISK_FULL
      {112, "Disk full"},          // ERROR_DISK_FULL
      {32, "I/O error 32"},        // ERROR_SHARING_VIOLATION
      {6, "I/O error 6"},          // ERROR_INVALID_HANDLE
      {123, "I/O error 123"},      // ERROR_INVALID_NAME
      {232, "I/O error 232"},      // ERROR_NO_DATA: a pipe being closed
  };
  for (const TextCase& c : cases) EXPECT_EQ(failureText(c.code), c.text) << c.code;
  EXPECT_EQ(failureText(noSpaceError()), "Disk full");
  EXPECT_EQ(failureText(inputChangedError()), "I/O error 5");  // as Linux reports it
  EXPECT_EQ(failureText(directoryError()), "File access denied");
}

TEST(Win32FailureTable, TellsTheSystemsWordsWithoutTheLineEnd) {
  const std::string message = systemMessage(2);
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), '.');
}

}  // namespace
