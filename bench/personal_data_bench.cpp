// Personal data redaction: how long 100,000 feedback texts of about 130 bytes take, a tenth of
// them holding an e-mail address, a phone number, a card number, an IBAN, an IP or a web address.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/personal_data.h"

namespace {

// The sentences mix ASCII and multi-byte text, and several carry version numbers, prices, dates,
// times or an order number, so the scan meets plenty of digits and dots outside the personal data.
// A hex escape swallows every hex digit after it, so text that goes on with 0-9 or a-f straight
// after an escape has to start a new literal.
constexpr const char* kSentences[] = {
    "The app crashes when I log in after the update to 4.2.1, every single time since Monday.",
    "Sync between my phone and the web loses entries; I paid $19.99 for this on 02.10.2026.",
    "Dark mode text is unreadable on the reports page, 3 out of 5 screens are affected (60%).",
    "I was charged twice for my subscription, order #12345678, please refund one of them.",
    "Die App st\xC3\xBCrzt beim Anmelden ab, seit Version 4.2 um 10:45 jeden Morgen.",
    "L'application se ferme toute seule depuis la mise \xC3\xA0 jour, c'est tr\xC3\xA8s "
    "g\xC3\xAAnant.",
    "\xE5\x90\x8C\xE6\xAD\xA5\xE5\x8A\x9F\xE8\x83\xBD\xE7\xBB\x8F\xE5\xB8\xB8\xE5\xA4\xB1\xE8\xB4"
    "\xA5"
    "\xEF\xBC\x8C\xE6\x89\x8B\xE6\x9C\xBA\xE4\xB8\x8A\xE6\xB7\xBB\xE5\x8A\xA0\xE7\x9A\x84\xE8\xAE"
    "\xB0"
    "\xE5\xBD\x95\xE5\x9C\xA8\xE7\xBD\x91\xE9\xA1\xB5\xE4\xB8\x8A\xE7\x9C\x8B\xE4\xB8\x8D\xE5\x88"
    "\xB0.",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 "
    "\xD0\xBD\xD0\xB5 "
    "\xD1\x81\xD0\xB8\xD0\xBD\xD1\x85\xD1\x80\xD0\xBE\xD0\xBD\xD0\xB8\xD0\xB7\xD0\xB8\xD1\x80\xD1"
    "\x83"
    "\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F, \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB8 2.3.10.",
};

// Each entry begins with a blank because make_texts appends it directly to a finished sentence.
constexpr const char* kPersonal[] = {
    " Write to jane.doe+shop@example.com.",
    " Call me on +49 171 2345678.",
    " Card 4111 1111 1111 1111 was charged.",
    " IBAN DE89 3704 0044 0532 0130 00.",
    " From 192.168.0.17 today.",
    " See https://example.com/orders/42?ref=mail.",
};

// The fixed seed gives the same texts on every run, so timings of two builds compare like with
// like. An extra or reordered draw from the generator changes the texts that follow.
std::vector<std::string> make_texts(size_t count) {
    std::mt19937 random(42);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string text = kSentences[random() % std::size(kSentences)];
        // The length counts bytes, not characters: a Cyrillic letter weighs two and a Chinese one
        // three.
        if (text.size() < 110) text += std::string(" Please fix it soon, thanks a lot.");
        // Exactly every tenth text gets an addition, 10,000 of 100,000, while its kind is drawn at
        // random.
        if (i % 10 == 0) text += kPersonal[random() % std::size(kPersonal)];
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

int main() {
    const std::vector<std::string> texts = make_texts(100'000);
    size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();

    constexpr int kRounds = 7;
    std::vector<double> seconds;
    vextora::RedactionCounts counts;
    for (int round = 0; round < kRounds; ++round) {
        // Starting from zero each round keeps the printed counts those of one pass over the texts,
        // not the sum of seven.
        counts = {};
        vextora::bench::Stopwatch stopwatch;
        for (const std::string& text : texts) counts += vextora::redact_personal_data(text).counts;
        seconds.push_back(stopwatch.seconds());
    }
    std::sort(seconds.begin(), seconds.end());
    // With seven sorted rounds, index 7 / 2 = 3 is the fourth value, which one unusually slow
    // round hardly moves. An even number of rounds would have no single middle value.
    const double median = seconds[kRounds / 2];
    std::printf("%zu texts, %.1f MB (%.0f bytes a text): median %.3f s, best %.3f s of %d rounds\n",
                texts.size(), static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / static_cast<double>(texts.size()), median,
                seconds.front(), kRounds);
    // A median of 0.5 s, for instance, gives 0.5 * 1e9 / 100,000 = 5,000 ns a text.
    std::printf("%.0f ns a text, %.0f MB/s; replaced: %s\n",
                median * 1e9 / static_cast<double>(texts.size()),
                static_cast<double>(bytes) / 1e6 / median,
                vextora::describe_counts(counts).c_str());
    return 0;
}
