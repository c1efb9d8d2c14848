// maildparse_split.h - reading a text piece by piece between separators.
#ifndef MAILDPARSE_SPLIT_H
#define MAILDPARSE_SPLIT_H

#include <string_view>

namespace maildparse {

// Hands out the pieces of a text between one-character separators, as the
// platform's string-list split cuts them ("a,,b" gives "a", "", "b"; "" gives
// one empty piece), as views into the text: nothing is copied or written.
class Splitter {
public:
    Splitter(std::string_view text, char separator) : rest_(text), separator_(separator) {}

    // The next piece; false when every piece has been handed out.
    [[nodiscard]] bool next(std::string_view &piece) {
        if (done_)
            return false;
        size_t at = rest_.find(separator_);
        if (at == std::string_view::npos) {
            piece = rest_;
            done_ = true;
        } else {
            piece = std::string_view(rest_.data(), at);
            rest_ = std::string_view(rest_.data() + at + 1, rest_.size() - at - 1);
        }
        return true;
    }

private:
    std::string_view rest_;
    char separator_;
    bool done_ = false;
};

} // namespace maildparse

#endif
