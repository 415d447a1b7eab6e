// A new user's first minute in the real window under Xvfb, on the built-in engine: an empty
// export is refused with its reason; a bank's reviews in French and Dutch show their language mix
// in the column picker, a role changed there is what the analysis reads, and the dashboard says
// how much the language setting set aside, with the one click that analyses those languages too;
// the date filters stay empty, the charts come back after the settings page, nothing makes the
// page scroll sideways, and the product takes a new name from its menu.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "desktop/window.h"
#include "support/fake_window.h"
#include "support/temp_app_root.h"
#include "support/window_user.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using testing::User;

// Twenty reviews of a bank's app: four in English, the rest in French and Dutch.
std::string bank_reviews() {
    const char* const reviews[] = {
        "The mobile app logs me out every single time I open it.",
        "Transfers to my savings account take three days now.",
        "I cannot log in since the last update of the app.",
        "The card reader does not work with the new phone.",
        "L'application se ferme toujours quand je veux faire un virement.",
        "Je ne peux plus me connecter depuis la derni\u00e8re mise \u00e0 jour.",
        "Le service client ne r\u00e9pond jamais au t\u00e9l\u00e9phone, c'est tr\u00e8s p\u00e9nible.",
        "Impossible de voir mes comptes d'\u00e9pargne dans l'application.",
        "Les virements instantan\u00e9s prennent maintenant plusieurs jours.",
        "L'application me d\u00e9connecte \u00e0 chaque fois que je l'ouvre.",
        "Je dois saisir mon code trois fois avant de pouvoir me connecter.",
        "Le lecteur de carte ne fonctionne pas avec mon nouveau t\u00e9l\u00e9phone.",
        "De app sluit altijd af als ik een overschrijving wil doen.",
        "Ik kan niet meer inloggen sinds de laatste update van de app.",
        "De klantendienst neemt nooit de telefoon op, heel vervelend.",
        "Overschrijvingen naar mijn spaarrekening duren nu drie dagen.",
        "De app logt mij elke keer uit wanneer ik hem open.",
        "Ik moet mijn code drie keer ingeven voordat ik kan inloggen.",
        "De kaartlezer werkt niet met mijn nieuwe telefoon.",
        "Mijn rekeningen worden niet getoond in de app sinds gisteren.",
    };
    std::string csv = "review_id,date,review,happy,Submitted via\n";
    int n = 0;
    for (const char* review : reviews) {
        ++n;
        csv += "B-" + std::to_string(1000 + n) + ",2026-05-" + (n < 10 ? "0" : "") + std::to_string(n) + ",\"" +
               review + "\"," + (n % 3 == 0 ? "yes" : "no") + "," + (n % 2 == 0 ? "Web" : "App") + "\n";
    }
    return csv;
}

// A picture with every chart drawn at its final values, not in the middle of its animation.
void picture(User& user, const std::string& name) {
    user.run(
        "document.querySelectorAll('canvas').forEach(c => { const chart = window.Chart && "
        "Chart.getChart(c); if (chart) chart.update('none'); });"
        "window.vextoraPainted = false;"
        "requestAnimationFrame(() => requestAnimationFrame(() => { window.vextoraPainted = true; }));");
    if (user.wait_until("window.vextoraPainted === true")) user.screenshot(name);
}

// Whether the chart's canvas holds any drawn pixel.
std::string drawn(const std::string& canvas) {
    return "(() => { const c = document.getElementById('" + canvas +
           "'); if (!c.width || !c.height) return false;"
           "return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some(v => v !== 0); })()";
}

class FirstMinute : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::install_pages(root_.path());
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        root_.save_setting(ANALYSIS_ENGINE, "local");
    }

    testing::TempAppRoot root_;
    testing::FakeWindow window_;
};

TEST_F(FirstMinute, RefusedEmptyFileLanguagesSetAsideAndAPageThatStaysPut) {
    DesktopApp app;
    app.api().set_window(&window_);
    testing::run_window(app, [&](User& user) {
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true'"));

        // An export with its header and nothing else is refused at once, and says why.
        window_.answer_open_with(Json::array({root_.write_file("downloads/empty.csv", "review,date\n").string()}));
        user.run("document.getElementById('upload-button').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('toast-region').textContent.includes('only its header')"));
        EXPECT_EQ(user.run("return document.querySelectorAll('#file-list .file-item').length;"), "0");

        // The bank's reviews: the picker opens with the language mix of the review column.
        window_.answer_open_with(Json::array({root_.write_file("downloads/bank_reviews.csv", bank_reviews()).string()}));
        user.run("document.getElementById('upload-button').click();");
        ASSERT_TRUE(user.wait_until("!document.getElementById('columns-panel').hidden && "
                                    "!document.getElementById('columns-languages').hidden"));
        EXPECT_THAT(user.run("return document.getElementById('columns-languages-text').textContent;"),
                    HasSubstr("LANGUAGE_WHITELIST (en) sets aside 80% of them: fr, nl."));
        EXPECT_EQ(user.run("return document.querySelector('select[data-column=\"happy\"]').value;"), "\"rating\"");
        EXPECT_EQ(user.run("return document.querySelector('select[data-column=\"Submitted via\"]').value;"),
                  "\"source\"");
        EXPECT_THAT(user.run("return document.querySelector('#file-list .product-heading').textContent;"),
                    HasSubstr("Bank reviews"));
        user.screenshot("window-columns-languages");

        // A role changed and not confirmed is what the analysis reads.
        user.run("const s = document.querySelector('select[data-column=\"happy\"]'); s.value = 'ignore';"
                 "s.dispatchEvent(new Event('change', {bubbles: true}));"
                 "document.getElementById('empty-analyze-button').click();"
                 // The user reads the settings while the first analysis runs, and comes back to
                 // its results.
                 "document.getElementById('nav-settings').click();");
        const std::string file_id = get_files().at(0).id;
        for (int waited = 0; get_file_by_id(file_id)->status != "analyzed" && waited < 600; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        user.run("document.getElementById('nav-dashboard').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('dashboard-content').hidden === false && "
                                    "!document.getElementById('language-banner').hidden",
                                    std::chrono::seconds(60)));
        // The charts drawn while the settings page was in front are there.
        EXPECT_TRUE(user.wait_until(drawn("matrix-chart") + " && " + drawn("split-chart")));
        const std::optional<StoredColumns> stored = load_file_columns(file_id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->confirmed);
        EXPECT_EQ(stored->columns[3].role, ColumnRole::ignore);

        // The dashboard says what the whitelist set aside, and analyses it with one click.
        EXPECT_THAT(user.run("return document.getElementById('language-text').textContent;"),
                    HasSubstr("Set aside 80% of the texts (16 of 20) for their language: fr 8, nl 8."));
        picture(user, "window-language-notice");
        user.run("document.getElementById('language-button').click();");
        // The user looks at the settings while the analysis runs, and comes back to its results.
        user.run("document.getElementById('nav-settings').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('progress-panel').hidden"));
        user.run("document.getElementById('nav-dashboard').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('language-banner').hidden && "
                                    "document.getElementById('funnel').textContent.includes('20 texts analysed')",
                                    std::chrono::seconds(60)));
        EXPECT_EQ(config::current_settings()->text(LANGUAGE_WHITELIST), "en,fr,nl");

        // Empty date filters show no day, only how to write one.
        EXPECT_EQ(user.run("return document.getElementById('filter-date-from').value;"), "\"\"");
        EXPECT_EQ(user.run("return document.getElementById('filter-date-from').placeholder;"), "\"YYYY-MM-DD\"");
        // A half-written date filters nothing yet.
        user.run("const f = document.getElementById('filter-date-from'); f.value = '2026-05';"
                 "f.dispatchEvent(new Event('change'));");
        EXPECT_EQ(user.run("return document.getElementById('filter-date-from').classList.contains('input-invalid');"),
                  "true");
        EXPECT_EQ(user.run("return document.getElementById('filter-note').hidden;"), "true");

        // The charts are drawn again after a visit to the settings.
        ASSERT_TRUE(user.wait_until(drawn("matrix-chart") + " && " + drawn("split-chart")));
        user.run("document.getElementById('nav-settings').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('settings-batch-size').value !== ''"));
        user.run("document.getElementById('nav-dashboard').click();");
        ASSERT_TRUE(user.wait_until(drawn("matrix-chart") + " && " + drawn("split-chart")));

        // Nothing makes the page scroll sideways.
        EXPECT_EQ(user.run("const s = document.scrollingElement; const m = document.querySelector('.main');"
                           "return s.scrollWidth <= s.clientWidth && m.scrollWidth <= m.clientWidth;"),
                  "true");
        picture(user, "window-back-from-settings");

        // The product's menu renames it, and the list and the toolbar say the new name.
        user.run("document.querySelector('#file-list .product-edit').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('product-dialog').open"));
        user.run("document.getElementById('product-name-input').value = 'Bank app';"
                 "document.getElementById('product-save-button').click();");
        ASSERT_TRUE(user.wait_until(
            "document.querySelector('#file-list .product-heading-name').textContent === 'Bank app' && "
            "document.querySelector('#product-select option:checked').textContent === 'Bank app'"));
        EXPECT_EQ(product_of(file_id)->name, "Bank app");

        // The texts CSV, one row per original text.
        const fs::path texts = root_.path() / "texts.csv";
        window_.answer_save_with(texts.string());
        user.run("document.getElementById('export-texts-button').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('recent-exports-list').textContent.includes('texts.csv')"));
        EXPECT_TRUE(testing::read_text(texts).starts_with(
            "\xEF\xBB\xBFIssue Rank,Topic,Status,Date,Rating,Source,Reference,Text\r\n"));
    });
}

}  // namespace
}  // namespace vextora
