#include "platformU.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "testFiles.h"

namespace {

// Pieces of a view given back, some of them cut off by its end or past it, leave every byte of
// the view what the file holds, and the view's check passes: pages are given back only within it.
TEST(FileView, ReadsTheFileAfterPiecesAreGivenBack) {
  std::string text(5 * 4096 + 300, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  const int fd = memFileWith(text);
  for (std::size_t offset : {std::size_t{0}, std::size_t{4096 + 17}}) {
    SCOPED_TRACE(offset);
    const std::unique_ptr<TfileView> view = TfileView::map(fd, offset, text.size() - offset);
    ASSERT_TRUE(view);
    const std::string_view expected = std::string_view(text).substr(offset);
    ASSERT_EQ(std::string_view(view->data(), view->size()), expected);
    struct Tpiece {
      std::size_t at, size;
    };
    for (const Tpiece piece : {Tpiece{100, 4096 * 2}, Tpiece{4096 * 3 + 5, 4096 * 9},
                               Tpiece{view->size() + 4096, 4096}, Tpiece{0, 1}})
      view->release(piece.at, piece.size);
    EXPECT_EQ(std::string_view(view->data(), view->size()), expected);
    view->check();
  }
  closeQuietly(fd);
}

}  // namespace
