#include "feedback_generator.h"

#include <array>
#include <fstream>
#include <string_view>

namespace vextora::bench {
namespace {

// splitmix64: small, fast, and the same sequence on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
    // True with the given probability in percent.
    bool percent(unsigned chance) { return below(100) < chance; }
    template <class T, size_t N>
    const T& pick(const T (&choices)[N]) {
        return choices[below(N)];
    }

  private:
    std::uint64_t state_;
};

using Words = std::string_view;

// clang-format off

constexpr Words kScreens[] = {
    "settings page", "reports screen", "dashboard", "budget view", "calendar", "history tab",
    "profile page", "login screen", "home screen", "statistics page", "habit list",
    "category editor", "search results", "export dialog", "notification settings", "account page",
    "goals screen", "transactions list", "sync settings", "widget setup", "onboarding",
    "subscription page", "weekly summary", "charts tab", "receipt scanner"};
constexpr Words kActions[] = {
    "log in", "open the app", "add an expense", "tap save", "export my data", "switch accounts",
    "change the currency", "upload a receipt", "edit a habit", "open a report",
    "scroll the history", "delete a category", "rotate my phone", "search for a transaction",
    "connect my bank", "enable dark mode", "restore a backup", "share a budget",
    "set a reminder", "change my password", "add a new habit", "split a transaction",
    "import a CSV file", "open the widget", "mark a habit as done", "sign up with Google"};
constexpr Words kDevices[] = {
    "iPhone 14", "iPhone 12 mini", "iPhone 15 Pro", "iPhone SE", "iPad Air", "Pixel 7",
    "Pixel 8 Pro", "Galaxy S23", "Galaxy A52", "OnePlus 11", "Redmi Note 12", "Moto G Power",
    "Huawei P30", "Mac", "Chromebook", "Windows laptop", "Fire tablet", "Nokia G21"};
constexpr Words kSystems[] = {"iOS 17.2", "iOS 16.6",   "Android 14",    "Android 13",
                              "Android 12", "iPadOS 17", "macOS Sonoma", "Windows 11"};
constexpr Words kTimes[] = {
    "since yesterday", "since the last update", "for a week now", "every morning",
    "since Tuesday", "all the time", "twice today", "since I upgraded", "for months",
    "after the latest patch", "every single time", "randomly", "at night", "on weekends",
    "since March", "since the weekend", "for three days", "after every restart"};
constexpr Words kFeatures[] = {
    "a home screen widget", "an Apple Watch app", "a real dark mode", "a pie chart for categories",
    "shared budgets", "recurring expenses", "CSV import", "multiple currencies",
    "custom reminders", "a yearly overview", "tags for transactions", "an offline mode",
    "Face ID login", "split transactions", "a desktop version", "savings goals",
    "streak freezes", "custom categories", "an export to Excel", "a family plan",
    "monthly email reports", "a landscape mode for tablets", "bigger fonts", "habit notes"};
constexpr Words kCategories[] = {"groceries", "rent",   "utilities", "eating out", "transport",
                                 "subscriptions", "health", "travel", "kids",   "gifts",
                                 "fuel", "insurance", "pets", "coffee"};
constexpr Words kBanks[] = {"Chase", "Wells Fargo", "my credit union", "Revolut", "Monzo",
                            "N26",   "Bank of America", "Barclays", "ING", "HSBC", "Santander"};
constexpr Words kPeople[] = {"my partner", "my wife", "my husband", "my accountant", "my team",
                             "my kids", "my roommate", "my parents"};
constexpr Words kPraise[] = {"great", "amazing", "excellent", "fantastic", "really good",
                             "super helpful", "beautiful", "so easy to use", "intuitive",
                             "well designed", "a life saver"};
constexpr Words kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                             "August", "September", "October", "November", "December"};
constexpr Words kColumns[] = {"category", "notes", "date", "currency", "tags", "account", "payee"};
constexpr Words kLanguages[] = {"German", "French", "Spanish", "Dutch", "Polish", "Italian"};

// The main sentence of a new text. Slots: {screen} {action} {device} {os} {time} {feature}
// {category} {bank} {person} {praise} {month} {column} {language} {version} {number}
// {amount} {hour} {code}.
constexpr Words kPatterns[] = {
    "The app crashes when I {action} on the {screen}",
    "App keeps crashing every time I {action} on my {device}",
    "Crashes on the {screen} {time}, I can't {action} anymore",
    "Since version {version} the app closes immediately after I {action}",
    "It freezes and then crashes when I {action}, {device} with {os}",
    "I can't log in {time}, it says my password is wrong but it isn't",
    "Login fails with error {code} on my {device} {time}",
    "Stuck on the loading spinner after I enter my password, {device} on {os}",
    "Face ID login stopped working {time} and I have to type my password on the {screen}",
    "Entries I add on my {device} don't show up on the web version {time}",
    "Sync between my {device} and the website loses {number} entries a week",
    "My {category} transactions disappeared after syncing with {bank}",
    "Bank sync with {bank} has been broken {time}, no new {category} transactions",
    "I was charged twice for my subscription in {month}, please refund {amount}",
    "Charged {amount} even though I cancelled my trial in {month}",
    "I can't cancel my subscription from the {screen}, the button does nothing on {os}",
    "The {screen} takes forever to load {time}",
    "Reports are so slow, the {category} report takes {number} seconds to open",
    "Battery drain is insane {time}, the app used {number}% of my battery on my {device}",
    "Scrolling the {screen} is laggy on my {device}",
    "Notifications arrive hours late, my {hour} reminder showed up at {hour}",
    "I get every notification twice {time}, even for {category}",
    "Reminders for {category} stopped working {time} on {os}",
    "Dark mode is unreadable on the {screen}, grey text on a dark background",
    "The new {screen} is confusing, I can't find how to {action}",
    "Buttons on the {screen} are too small on my {device}",
    "The CSV export is missing the {column} column, I need it for {person}",
    "Export to PDF cuts off half of the {screen} when I {action}",
    "Lost all my {category} data after updating to {version}",
    "My habit streak reset to zero {time} for no reason, I had {number} days",
    "Support never answered my ticket from {month} about {category}",
    "Waited {number} days for a reply from customer support about the {screen}",
    "Please add {feature} and {feature}",
    "Would give 5 stars if there was {feature}",
    "It would be great if I could share a {category} budget with {person}",
    "I wish there was {feature} so I could track {category}",
    "Any plans for {feature}? I'd pay extra for it, same for {feature}",
    "Love the new {screen}, it keeps me honest with my {category} spending",
    "Best budgeting app I've tried, the {screen} is {praise}",
    "{praise} app, I use it every day to track {category} and {category}",
    "The {screen} is {praise}, thank you for adding {feature}",
    "Too many ads, an ad pops up every time I {action}",
    "Search doesn't find {category} transactions from {month}",
    "The {language} translation on the {screen} is wrong",
    "It's impossible to {action} without the app logging me out on my {device}",
    "I'm unable to {action} since {version}, it just spins forever",
    "Why does the {screen} show the wrong total for {category} in {month}",
    "The widget shows yesterday's {category} numbers until I {action}",
    "After the update to {version} my {category} categories are all mixed up",
    "The app is {praise} but the {screen} needs work, I can't {action} easily",
    "Every time I {action} the {screen} goes blank for a few seconds",
    "Currency conversion for {category} is off by {amount} since {month}",
    "Two-factor codes never arrive by SMS on my {device}, so I can't {action}",
    "The {screen} keeps asking me to rate the app {time}",
    "My {person} and I see different balances for {category} {time}",
};

constexpr Words kDetails[] = {
    "I'm on {device} with {os}.",
    "Version {version}, {device}.",
    "This started {time}.",
    "It happens {number} times a day.",
    "Reinstalling didn't help, neither did restarting the {device}.",
    "Logged out and back in, still the same on the {screen}.",
    "It worked fine before {version}.",
    "I have about {number} transactions in {category}.",
    "Already contacted support in {month}, no answer.",
    "Same problem for {person} on a {device}.",
    "Steps: open the app, go to the {screen}, {action}.",
    "Cleared the cache, didn't help, still broken {time}.",
    "I've been a subscriber since {month} and pay {amount} a year.",
    "Happens on wifi and on mobile data.",
    "The {screen} also shows {number} instead of {number}.",
    "Tried on my {device} too, {os}, same result.",
    "I use it for {category} and {category} mostly.",
    "My account was created in {month} with Google sign-in.",
    "Error code {code} if that helps.",
    "Screenshot attached, see the {screen}.",
    "It only happens when I {action}.",
    "Please don't make me {action} again.",
};

constexpr Words kOpeners[] = {"Hi,", "Hello team,", "Honestly,", "Ugh.", "Okay so", "Hey,",
                              "Update:", "FYI", "Long time user here.", "Dear developers,"};
constexpr Words kClosers[] = {"Please fix!", "Thanks", "Thank you!", "Fix this asap",
                              "Otherwise great app.", "Very frustrating.", "1 star until fixed.",
                              "Love the app otherwise", "Really disappointed.", "Please help",
                              "Any ideas?", "Keep up the good work"};

constexpr Words kForeign[] = {
    "Die App st\u00fcrzt beim Anmelden ab, bitte schnell beheben",
    "Seit dem Update kann ich keine Ausgaben mehr hinzuf\u00fcgen",
    "Die Synchronisierung mit dem {device} funktioniert nicht mehr",
    "Ich wurde im {month} zweimal belastet, bitte erstatten",
    "L'application plante quand je veux ajouter une d\u00e9pense",
    "Impossible de me connecter depuis la mise \u00e0 jour {version}",
    "Les notifications arrivent avec plusieurs heures de retard",
    "J'adore cette application, elle m'aide beaucoup au quotidien",
    "La aplicaci\u00f3n se cierra cuando intento iniciar sesi\u00f3n en mi {device}",
    "Me cobraron dos veces la suscripci\u00f3n, quiero un reembolso",
    "No puedo exportar mis datos desde la versi\u00f3n {version}",
    "O aplicativo trava toda vez que abro os relat\u00f3rios",
    "N\u00e3o consigo sincronizar meus dados com o site",
    "L'app si blocca quando provo ad aggiungere una spesa",
    "Non riesco pi\u00f9 ad accedere al mio account dopo l'aggiornamento",
};

constexpr Words kNoise[] = {
    "", "   ", "ok", "OK", "Good", "good", "Good.", "fine", "nice", "Nice!", "yes", "no", "n/a",
    "N/A", "-", "none", "!!!", "...", "?", "5", "10/10",
    "\U0001F600\U0001F600\U0001F600", "\U0001F44D", "\U0001F621\U0001F621", ":)", "\u00a0",
    "\u2b50\u2b50\u2b50\u2b50\u2b50",
};
// clang-format on

class RowWriter {
  public:
    explicit RowWriter(std::uint64_t seed) : random_(seed) {}

    std::string fill(std::string_view pattern) {
        std::string out;
        for (size_t i = 0; i < pattern.size();) {
            if (pattern[i] != '{') {
                out += pattern[i++];
                continue;
            }
            const size_t close = pattern.find('}', i);
            append_slot(out, pattern.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        return out;
    }

    std::string new_text() {
        std::string text;
        if (random_.percent(15)) {
            text += random_.pick(kOpeners);
            text += ' ';
        }
        text += fill(random_.pick(kPatterns));
        text += ending();
        const size_t details = random_.percent(65) ? 1 + random_.below(3) : 0;
        for (size_t k = 0; k < details; ++k) {
            text += ' ';
            text += fill(random_.pick(kDetails));
        }
        if (random_.percent(30)) {
            text += ' ';
            text += random_.pick(kClosers);
        }
        if (random_.percent(2)) text = support_ticket(text);
        return vary(text);
    }

    std::string foreign_text() { return fill(random_.pick(kForeign)) + ending(); }
    std::string noise_text() { return std::string(random_.pick(kNoise)); }

    // A small change to an earlier text, as the same complaint typed again would make.
    std::string near_duplicate(std::string text) {
        switch (random_.below(6)) {
            case 0:
                return typo(std::move(text));
            case 1:
                return text + (random_.percent(50) ? "!!" : " ");
            case 2:
                return lower_case(std::move(text));
            case 3:
                return "  " + text;
            case 4: {
                std::string written_out = replace_first(text, "n't", " not");
                return written_out == text ? text + "." : written_out;
            }
            default:
                return typo(typo(std::move(text)));
        }
    }

    Random& random() { return random_; }

  private:
    void append_slot(std::string& out, std::string_view slot) {
        if (slot == "screen")
            out += random_.pick(kScreens);
        else if (slot == "action")
            out += random_.pick(kActions);
        else if (slot == "device")
            out += random_.pick(kDevices);
        else if (slot == "os")
            out += random_.pick(kSystems);
        else if (slot == "time")
            out += random_.pick(kTimes);
        else if (slot == "feature")
            out += random_.pick(kFeatures);
        else if (slot == "category")
            out += random_.pick(kCategories);
        else if (slot == "bank")
            out += random_.pick(kBanks);
        else if (slot == "person")
            out += random_.pick(kPeople);
        else if (slot == "praise")
            out += random_.pick(kPraise);
        else if (slot == "month")
            out += random_.pick(kMonths);
        else if (slot == "column")
            out += random_.pick(kColumns);
        else if (slot == "language")
            out += random_.pick(kLanguages);
        else if (slot == "version") {
            out += std::to_string(3 + random_.below(3));
            out += '.';
            out += std::to_string(random_.below(10));
            out += '.';
            out += std::to_string(random_.below(20));
        } else if (slot == "number") {
            out += std::to_string(2 + random_.below(random_.percent(50) ? 30 : 400));
        } else if (slot == "amount") {
            out += '$';
            out += std::to_string(1 + random_.below(60));
            out += '.';
            out += std::to_string(10 + random_.below(90));
        } else if (slot == "hour") {
            out += std::to_string(1 + random_.below(12));
            out += random_.percent(50) ? "am" : "pm";
        } else if (slot == "code") {
            out += std::to_string(100 + random_.below(900));
        }
    }

    std::string ending() {
        switch (random_.below(10)) {
            case 0:
                return "!!!";
            case 1:
                return "!!";
            case 2:
                return "?!";
            case 3:
                return "...";
            case 4:
                return "";
            case 5:
                return " \U0001F621";
            default:
                return ".";
        }
    }

    std::string support_ticket(const std::string& text) {
        std::string ticket = "Hello,\n\n" + text;
        for (size_t k = 0; k < 3 + random_.below(4); ++k) {
            ticket += '\n';
            ticket += fill(random_.pick(kDetails));
        }
        return ticket + "\n\nRegards";
    }

    std::string vary(std::string text) {
        const size_t roll = random_.below(100);
        if (roll < 8)
            text = lower_case(std::move(text));
        else if (roll < 10)
            text = upper_case(std::move(text));
        if (random_.percent(10)) text = typo(std::move(text));
        if (random_.percent(8)) text = replace_first(std::move(text), "'", "\u2019");
        if (random_.percent(6)) text = replace_first(std::move(text), "n't", " not");
        if (random_.percent(4)) text = replace_first(std::move(text), " ", "  ");
        if (random_.percent(2)) text = replace_first(std::move(text), " ", "\u00a0");
        return text;
    }

    std::string typo(std::string text) {
        if (text.size() < 4) return text;
        const size_t at = 1 + random_.below(text.size() - 2);
        // Only inside ASCII, so that the text stays valid UTF-8.
        if (static_cast<unsigned char>(text[at]) >= 0x80 ||
            static_cast<unsigned char>(text[at + 1]) >= 0x80) {
            return text;
        }
        switch (random_.below(3)) {
            case 0:
                std::swap(text[at], text[at + 1]);
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text.insert(at, 1, text[at]);
                break;
        }
        return text;
    }

    static std::string lower_case(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    }
    static std::string upper_case(std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }
    static std::string replace_first(std::string text, std::string_view from, std::string_view to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }

    Random random_;
};

}  // namespace

std::vector<std::string> generate_feedback_rows(size_t count, std::uint64_t seed) {
    RowWriter writer(seed);
    Random& random = writer.random();
    std::vector<std::string> rows;
    rows.reserve(count);
    // Indices of the rows that carry a new text, which repeats and near-duplicates draw from.
    std::vector<size_t> originals;
    for (size_t row = 0; row < count; ++row) {
        const size_t roll = random.below(100);
        if (roll < 6) {
            rows.push_back(writer.noise_text());
        } else if (roll < 9) {
            rows.push_back(writer.foreign_text());
        } else if (roll < 26 && !originals.empty()) {
            // Popular complaints come back more often: favour the earlier originals.
            const size_t a = random.below(originals.size());
            const size_t b = random.below(originals.size());
            const std::string& earlier = rows[originals[std::min(a, b)]];
            rows.push_back(roll < 18 ? earlier : writer.near_duplicate(earlier));
        } else {
            originals.push_back(row);
            rows.push_back(writer.new_text());
        }
    }
    return rows;
}

void write_feedback_csv(const std::filesystem::path& path, size_t count, std::uint64_t seed) {
    std::ofstream csv(path, std::ios::binary);
    csv << "feedback\n";
    for (const std::string& row : generate_feedback_rows(count, seed)) {
        std::string quoted = "\"";
        for (const char c : row) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        csv << quoted << "\"\n";
    }
}

}  // namespace vextora::bench
