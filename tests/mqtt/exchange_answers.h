// A test client's view of the bridge's remote exchanges: the exchange topic,
// a reply topic of its own, and the answers that came there.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "test_client.h"

namespace tarvik::test {

inline const std::string kExchange = "tarvik/robot1/exchange";
inline const std::string kReplies = "tarvik/robot1/reply/me";

// The answers so far on `topic` that carry `correlation`.
inline std::vector<Message> answers(const TestClient& client, const std::string& correlation,
                                    const std::string& topic = kReplies) {
    std::vector<Message> found;
    for (const Message& message : client.on(topic)) {
        if (message.correlation == correlation) found.push_back(message);
    }
    return found;
}

// The first answer on kReplies that carries `correlation`, once it has come
// (null if none did).
inline nlohmann::json answer_to(TestClient& client, const std::string& correlation) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers(client, correlation).empty()) {
        if (std::chrono::steady_clock::now() > give_up) return nlohmann::json();
        client.wait_for(
            kReplies, [](const std::string&) { return true; }, std::chrono::milliseconds(100),
            client.count());
    }
    return nlohmann::json::parse(answers(client, correlation).front().payload);
}

}  // namespace tarvik::test
