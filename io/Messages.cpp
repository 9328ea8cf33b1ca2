#include "Messages.h"

#include <iostream>
#include <utility>

namespace {
thread_local MessageSink* current = nullptr;
}

void sayLine(std::string_view text) {
    if (current != nullptr) {
        current->text.append(text);
        current->text.push_back('\n');
        return;
    }
    std::cout << text << std::endl;
}

void sayFailure(std::string_view text) {
    sayLine(text);
}

MessageSink::MessageSink() : outer(current) {
    current = this;
}

MessageSink::~MessageSink() {
    current = outer;
}

std::string MessageSink::take() {
    return std::exchange(text, std::string());
}

void sayFatal(std::string_view text) {
    std::cout.flush();
    std::cerr << text << std::endl;
}
