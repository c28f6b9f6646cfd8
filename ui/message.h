#pragma once

#include <string>

namespace kestrin::ui {

enum class MessageIcon { None, Information, Warning, Critical };

/// What the window shows the user in a box with one OK button. An empty
/// title means the application's own title.
struct Message {
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::None;

    friend bool operator==(const Message& a, const Message& b)
    {
        return a.text == b.text && a.title == b.title && a.icon == b.icon;
    }
};

/// The button that closed a question box.
enum class Answer { Yes, No, Cancel };

} // namespace kestrin::ui
