/*
 * Pins down which parts of a text are replaced by placeholders such as [email] or [phone], and
 * which lookalikes stay. Texts go through redact_personal_data, whose result carries the new text
 * and a count for each kind; describe_counts turns those counts into words. Tables of input and
 * expected output drive the larger tests, with positive cases, near misses and everyday sentences
 * by language. The last tests cover the bytes around a match and the adding up of counts. A change
 * to the matching has to satisfy the positive and negative tables together, since loosening a rule
 * for one can break the other.
 */
#include "core/personal_data.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

// The rows fix where a match ends as much as that it is found. Sentence punctuation stays outside:
// the full stop after an address or card survives. A web address keeps a bracket pair of its own,
// as in Foo_(bar), but leaves the pair that surrounds it. Numbers must not swallow what follows:
// "+49 30 1234567 2026-10-02" keeps its date and "4111 1111 1111 1111 2026" keeps its year.
TEST(PersonalData, ReplacesEachKindWhereverItStands) {
    static const struct {
        const char* name;
        // Non-ASCII text is written as UTF-8 bytes. Some literals are split in two, as between
        // "b\xC3\xBC" and "cher", because a hex escape takes in all hex digits that follow: joined
        // up, the c would become part of the escape. Keep these splits when editing a row.
        const char* text;
        const char* redacted;
        // The wording shows the count as well as the kind, so a row fails if a match is replaced
        // properly but tallied under another kind or tallied twice.
        const char* counted;
    } kCases[] = {
        // E-mail addresses
        {"plain e-mail", "Write to jane@example.com please", "Write to [email] please",
         "1 e-mail address"},
        {"plus and dots", "jane.doe+shop@mail.example.co.uk.", "[email].", "1 e-mail address"},
        {"angle brackets", "From: Jane Doe <jane@example.com>", "From: Jane Doe <[email]>",
         "1 e-mail address"},
        {"mailto and a comma", "mailto:a.b@example.org, c_d@example.de", "mailto:[email], [email]",
         "2 e-mail addresses"},
        {"accented local part", "\xC3\xA9mile@exemple.fr r\xC3\xA9pond", "[email] r\xC3\xA9pond",
         "1 e-mail address"},
        {"upper case", "JANE@EXAMPLE.COM", "[email]", "1 e-mail address"},
        // Phone numbers
        {"German with country code", "Ruf mich an: +49 30 1234567.", "Ruf mich an: [phone].",
         "1 phone number"},
        {"US with country code", "call +1 (555) 123-4567 today", "call [phone] today",
         "1 phone number"},
        {"UK with 00", "Tel 0044 20 7946 0958", "Tel [phone]", "1 phone number"},
        {"UK with trunk 0 in brackets", "+44 (0)20 7946 0958", "[phone]", "1 phone number"},
        {"North American", "555-123-4567 or (555) 123-4567 or 555.123.4567",
         "[phone] or [phone] or [phone]", "3 phone numbers"},
        {"North American with 1", "1-800-555-1234", "[phone]", "1 phone number"},
        {"German national with slash", "Meine Nummer: 030/1234567", "Meine Nummer: [phone]",
         "1 phone number"},
        {"German mobile", "Handy 0171 2345678, abends", "Handy [phone], abends", "1 phone number"},
        {"French", "appelez le 01 23 45 67 89", "appelez le [phone]", "1 phone number"},
        {"country code in brackets", "(+49) 30 1234567", "[phone]", "1 phone number"},
        {"spaced dash", "Tel.: 030 - 123 456 78", "Tel.: [phone]", "1 phone number"},
        {"followed by a date", "+49 30 1234567 2026-10-02", "[phone] 2026-10-02", "1 phone number"},
        {"after a phone word", "call me on 5551234567", "call me on [phone]", "1 phone number"},
        {"Japanese",
         "\xE9\x9B\xBB\xE8\xA9\xB1\xE7\x95\xAA\xE5\x8F\xB7\xE3\x81\xAF"
         "090-1234-5678"
         "\xE3\x81\xA7\xE3\x81\x99",
         "\xE9\x9B\xBB\xE8\xA9\xB1\xE7\x95\xAA\xE5\x8F\xB7\xE3\x81\xAF[phone]"
         "\xE3\x81\xA7\xE3\x81\x99",
         "1 phone number"},
        {"Russian", "\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD0\xB5 +7 912 345-67-89!",
         "\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD0\xB5 [phone]!", "1 phone number"},
        // Card numbers
        {"card with spaces", "card 4111 1111 1111 1111 was charged", "card [card] was charged",
         "1 card number"},
        {"card with dashes", "4111-1111-1111-1111", "[card]", "1 card number"},
        {"card in one run", "Karte 4012888888881881.", "Karte [card].", "1 card number"},
        {"Mastercard", "5500 0000 0000 0004", "[card]", "1 card number"},
        {"followed by a year", "4111 1111 1111 1111 2026", "[card] 2026", "1 card number"},
        {"American Express", "Amex 3782 822463 10005", "Amex [card]", "1 card number"},
        // IBANs
        {"IBAN in groups", "IBAN: DE89 3704 0044 0532 0130 00 bitte", "IBAN: [iban] bitte",
         "1 IBAN"},
        {"IBAN with letters", "GB82 WEST 1234 5698 7654 32", "[iban]", "1 IBAN"},
        {"IBAN in one run", "FR1420041010050500013M02606.", "[iban].", "1 IBAN"},
        // IP addresses
        {"IPv4", "from 192.168.0.1.", "from [ip].", "1 IP address"},
        {"IPv4 in brackets", "(203.0.113.42)", "([ip])", "1 IP address"},
        {"IPv6 compressed", "via 2001:db8:85a3::8a2e:370:7334 yesterday", "via [ip] yesterday",
         "1 IP address"},
        {"IPv6 full", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "[ip]", "1 IP address"},
        {"IPv6 with IPv4", "::ffff:192.0.2.1 and 64:ff9b::192.0.2.33", "::ffff:[ip] and [ip]",
         "2 IP addresses"},
        // Web addresses
        {"https with query", "see https://example.com/orders/123?ref=mail&x=1.", "see [url].",
         "1 web address"},
        {"in parentheses", "(https://example.com/help)", "([url])", "1 web address"},
        {"bracket of its own", "https://en.wikipedia.org/wiki/Foo_(bar), ok", "[url], ok",
         "1 web address"},
        {"www", "Visit WWW.Example.org!", "Visit [url]!", "1 web address"},
        {"bare domain with a path", "my profile: example.com/users/jane-doe", "my profile: [url]",
         "1 web address"},
        {"quoted", "\"http://192.168.0.1/admin\"", "\"[url]\"", "1 web address"},
        {"umlaut in the path",
         "https://example.de/b\xC3\xBC"
         "cher ok",
         "[url] ok", "1 web address"},
        {"followed by Chinese",
         "\xE8\xAF\xB7\xE8\xAE\xBF\xE9\x97\xAE"
         "https://example.com/help"
         "\xE4\xBA\x86\xE8\xA7\xA3",
         "\xE8\xAF\xB7\xE8\xAE\xBF\xE9\x97\xAE[url]\xE4\xBA\x86\xE8\xA7\xA3", "1 web address"},
        // Several in one text
        {"all kinds",
         "Jane (jane@example.com, +49 171 2345678) paid with 4111 1111 1111 1111 from "
         "DE89370400440532013000 at 10.0.0.7, see https://shop.example.com/o/42",
         "Jane ([email], [phone]) paid with [card] from [iban] at [ip], see [url]",
         "1 e-mail address, 1 phone number, 1 card number, 1 IBAN, 1 IP address, 1 web address"},
    };
    // The checks in this loop do not stop the test, so one run reports all rows that differ, each
    // labelled with its name.
    for (const auto& c : kCases) {
        const Redacted result = redact_personal_data(c.text);
        EXPECT_EQ(result.text, c.redacted) << c.name;
        EXPECT_EQ(describe_counts(result.counts), c.counted) << c.name;
    }
}

// These are near misses for the patterns above. "4111 1111 1111 1112" has the shape of a card, but
// its Luhn sum is 31, not a multiple of 10; ending in 1 it would be 30. "DE00 1234 5678 9012 3456
// 78" has the length of a German IBAN, but leaves 55 on division by 97 where a valid one leaves 1.
// A bare domain such as example.org stays, while the same kind of name with a path is replaced in
// the table above.
TEST(PersonalData, LeavesEverythingElseAsItIs) {
    static const char* const kUntouched[] = {
        // Versions, dates, times, prices, order numbers, percentages, ratings, short numbers
        "Since 2.3.10 and v14.2.1 the app crashes; version 4.2.0.1 too.",
        "On 2026-10-02, 02.10.2026 and 10/02/2026 at 10:45 (and 10:45:30) it failed.",
        "It costs \xE2\x82\xAC"
        "1,299.00 or $19.99 or 19,99 \xE2\x82\xAC or \xC2\xA3"
        "5.",
        "Order #12345678 and ORD-2026-00042 never arrived, nor order 00042.",
        "95% of the time, 4/5 stars, 8/10, rated 5, 3 times in 2 days, 1,000,000 users.",
        "Between 2019-2023 we had 12 tickets; build 20261002 is fine.",
        "Card ending 1111, last four 4242, code 123456.",
        "Luhn fails: 4111 1111 1111 1112.",
        "Not an IBAN: DE00 1234 5678 9012 3456 78.",
        "C++ and std::vector, a::b, Node.js/React, e.g./i.e., and/or, km/h.",
        "MAC 00:1A:2B:3C:4D:5E and fe80::1 and ::1 stay.",
        "amazon.com and example.org are companies; jane@ is no address; @jane is a handle.",
        "Numbers 0.25 0.50 0.75 and 1 2 3 4 5 6 7 8 9 10.",
        // Other languages and scripts
        "Seit dem Update 4.2 st\xC3\xBCrzt die App am 02.10.2026 um 10:45 ab \xE2\x80\x93 sehr "
        "\xC3\xA4rgerlich!",
        "L'application co\xC3\xBBte 9,99 \xE2\x82\xAC par mois, c'est trop cher.",
        "La aplicaci\xC3\xB3n se cierra sola desde la versi\xC3\xB3n 3.1.4.",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 "
        "\xD0\xBF\xD0\xB0\xD0\xB4\xD0\xB0\xD0\xB5\xD1\x82 \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 "
        "\xD0\xBE\xD0\xB1\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F 2.3.10.",
        "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x81\x8C\xE8\x90\xBD\xE3\x81\xA1\xE3\x81\xBE\xE3"
        "\x81\x99"
        "\xEF\xBC\x88\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3"
        "4.2.1\xEF\xBC\x89",
        "\xE5\x90\x8C\xE6\xAD\xA5\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE4\xBB\xB7\xE6\xA0\xBC "
        "\xC2\xA5"
        "68\xE3\x80\x82",
        "\xD8\xA7\xD9\x84\xD8\xAA\xD8\xB7\xD8\xA8\xD9\x8A\xD9\x82 \xD8\xA8\xD8\xB7\xD9\x8A\xD8\xA1 "
        "\xD8\xAC\xD8\xAF\xD8\xA7 \xD9\x85\xD9\x86\xD8\xB0 2.3.10",
        "\xEC\x95\xB1\xEC\x9D\xB4 \xEB\x8A\x90\xEB\xA0\xA4\xEC\x9A\x94 \xF0\x9F\x98\xA1 5/5",
        "\xCE\x97 \xCE\xB5\xCF\x86\xCE\xB1\xCF\x81\xCE\xBC\xCE\xBF\xCE\xB3\xCE\xAE "
        "\xCE\xBA\xCE\xBB\xCE\xB5\xCE\xAF\xCE\xBD\xCE\xB5\xCE\xB9 50%",
        "",
    };
    for (const char* text : kUntouched) {
        const Redacted result = redact_personal_data(text);
        EXPECT_EQ(result.text, text);
        // The counts are compared separately, because a text could come back unchanged while a
        // match was still tallied.
        EXPECT_EQ(result.counts, RedactionCounts{})
            << text << ": " << describe_counts(result.counts);
    }
}

// How people write their numbers and addresses in reviews and tickets, language by language:
// each line is replaced as shown, and the versions, dates, prices and order numbers written
// beside them stay.
TEST(PersonalData, FormatsPeopleWriteInEachLanguage) {
    static const struct {
        const char* language;
        // The same digits appear with different words around them. 9876543210 is a phone number
        // after "My number is" and stays after "invoice"; 0012345678 stays as an order number
        // although 0044 20 7946 0958, which also begins with 00, is replaced. Rules that look only
        // at the digits cannot satisfy both rows, so the words in these sentences matter and
        // should not be tidied away.
        const char* text;
        // A null pointer means that the sentence must come back unchanged, which saves writing it
        // twice; the loop below puts text in its place.
        const char* redacted;
    } kCases[] = {
        {"en", "Text me at 5551234567 when it is fixed", "Text me at [phone] when it is fixed"},
        {"en", "My number is 9876543210, or 98765-43210 at work",
         "My number is [phone], or [phone] at work"},
        {"en", "Reach me on +91 98765 43210", "Reach me on [phone]"},
        {"en", "Write to anna(at)example.com or anna [at] example [dot] com",
         "Write to [email] or [email]"},
        {"en", "The log is at ftp://files.example.com/logs/crash.txt.", "The log is at [url]."},
        {"en", "Card 4111.1111.1111.1111 and 4111  1111  1111  1111 were charged",
         "Card [card] and [card] were charged"},
        {"en", "Since updating to 3.14.15.92 the app crashes", nullptr},
        {"en", "Order 0012345678 and invoice 9876543210 never arrived; it cost $19.99", nullptr},
        {"en", "The server at 192.168.0.1 refuses me", "The server at [ip] refuses me"},
        {"de", "Ruf mich an: 015112345678", "Ruf mich an: [phone]"},
        {"de", "Meine Nummer ist 0151 12345678", "Meine Nummer ist [phone]"},
        {"de", "IBAN DE89-3704-0044-0532-0130-00, sonst DE89 37040044 0532013000",
         "IBAN [iban], sonst [iban]"},
        {"de", "Karte 4111-1111-1111-1111 wurde abgelehnt", "Karte [card] wurde abgelehnt"},
        {"de",
         "Nach dem Update auf 3.14.15.92 st\xC3\xBCrzt die App am 02.10.2026 um 14:22 ab, "
         "Bestellnummer 0012345678, Preis 19,99 \xE2\x82\xAC",
         nullptr},
        {"fr", "Appelez-moi au 01.23.45.67.89 ou au 06 12 34 56 78",
         "Appelez-moi au [phone] ou au [phone]"},
        {"fr",
         "\xC3\x89"
         "crivez \xC3\xA0 anna(at)exemple.fr",
         "\xC3\x89"
         "crivez \xC3\xA0 [email]"},
        {"fr", "IBAN FR14-2004-1010-0505-0001-3M02-606", "IBAN [iban]"},
        {"fr",
         "Commande num\xC3\xA9ro 0012345678 jamais re\xC3\xA7ue, pay\xC3\xA9"
         "e 9,99 \xE2\x82\xAC "
         "le 02.10.2026, version 3.14.15.92",
         nullptr},
        {"nl", "Bel me op 0612345678 of mail naar piet(at)voorbeeld.nl",
         "Bel me op [phone] of mail naar [email]"},
        {"nl", "Mijn nummer is 0612345678", "Mijn nummer is [phone]"},
        {"nl", "Rekening NL91 ABNA 0417 1643 00 werd dubbel belast",
         "Rekening [iban] werd dubbel belast"},
        {"nl",
         "Bestelnummer 0012345678 kwam nooit aan; sinds versie 3.14.15.92 op 02-10-2026 "
         "kost het \xE2\x82\xAC"
         "4,99",
         nullptr},
        {"es", "Ll\xC3\xA1mame al 612345678 o escribe a ana(at)ejemplo.es",
         "Ll\xC3\xA1mame al [phone] o escribe a [email]"},
        {"es", "Mi n\xC3\xBAmero es 612 345 678", "Mi n\xC3\xBAmero es [phone]"},
        {"es", "Tarjeta 4111.1111.1111.1111, cuenta ES91 2100 0418 4502 0005 1332",
         "Tarjeta [card], cuenta [iban]"},
        {"es",
         "N\xC3\xBAmero de pedido 0012345678, desde la versi\xC3\xB3n 3.14.15.92 del 02/10/2026 "
         "cuesta 9,99 \xE2\x82\xAC",
         nullptr},
    };
    for (const auto& c : kCases) {
        const char* expected = c.redacted != nullptr ? c.redacted : c.text;
        // Counts are not compared in this table, but the placeholder still tells which kind was
        // recognised.
        EXPECT_EQ(redact_personal_data(c.text).text, expected) << c.language << ": " << c.text;
    }
}

// The byte \xFF can never occur in valid UTF-8, so it stands for damaged input: it must neither
// stop the scan nor hide the phone number right after it. The phone match must also end before
// \r\n, although spaces inside a number are accepted as separators.
TEST(PersonalData, KeepsTheBytesAroundAReplacement) {
    // Line breaks, tabs, emoji and even stray bytes next to a match come through untouched.
    const std::string text = "\xF0\x9F\x98\xA1\tjane@example.com\n\xFF+49 30 1234567\r\n";
    EXPECT_EQ(redact_personal_data(text).text, "\xF0\x9F\x98\xA1\t[email]\n\xFF[phone]\r\n");
}

TEST(PersonalData, CountsAddUpAndDescribeThemselves) {
    RedactionCounts sum;
    // The four texts add 2 e-mails, then a phone number and an IP address, then nothing, then a
    // web address and a third e-mail. The text without a match shows that adding an empty result
    // changes nothing.
    for (const char* text : {"a@example.com b@example.com", "+49 30 1234567 and 10.0.0.1",
                             "nothing here", "https://example.com/x c@example.com"}) {
        sum += redact_personal_data(text).counts;
    }
    // Cards and IBANs are not set, so the comparison also requires that they stayed at their
    // initial value in sum.
    RedactionCounts expected;
    expected.emails = 3;
    expected.phones = 1;
    expected.ips = 1;
    expected.urls = 1;
    EXPECT_EQ(sum, expected);
    // The total runs over the kinds: 3 + 1 + 1 + 1 = 6.
    EXPECT_EQ(sum.total(), 6u);
    // Kinds with a count of zero are left out of the sentence, and the singular is used for
    // exactly one.
    EXPECT_EQ(describe_counts(sum),
              "3 e-mail addresses, 1 phone number, 1 IP address, 1 web address");

    // The fields are set with phones last, yet phone numbers come first in the text below: the
    // order of the kinds is fixed by describe_counts.
    RedactionCounts plural;
    plural.cards = 2;
    plural.ibans = 2;
    plural.phones = 2;
    EXPECT_EQ(describe_counts(plural), "2 phone numbers, 2 card numbers, 2 IBANs");
    // Without any match the description is an empty string, so a caller that prints it inside a
    // sentence has to handle that case itself.
    EXPECT_EQ(describe_counts(RedactionCounts{}), "");
}

}  // namespace
}  // namespace vextora
