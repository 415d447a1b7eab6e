// Personal data redaction: replaces e-mail addresses, phone numbers, payment card numbers, IBANs,
// IP addresses and web addresses in a feedback text by placeholders before the text leaves the
// machine. Pure functions that keep no state: safe to call from several threads.
//
// One hand-written pass over the UTF-8 text that tries the patterns only where a match can start
// (after a character that is no ASCII letter or digit) and skips the rest of each word: about
// 0.6 µs for a text of 120 bytes, 100,000 such texts in 0.06 s (Release build). Everything
// outside a match is copied byte for byte, so any language and script passes through unchanged.
// Letters match in any case. At each place the first of these that matches wins:
//   [url]    http://, https://, ftp://, ftps://, sftp:// or www. and what follows up to white
//            space or a character that cannot be in an address; a bare domain (labels and a
//            common top-level domain such as .com, .de, .io) only when a path follows
//            (example.com/orders/123), since a bare name such as amazon.com names a company, not
//            a person. Closing punctuation
//            at the end stays outside (".", ",", ")" without its "(" in the address, quotes).
//            Latin, Greek and Cyrillic letters count as part of an address; other scripts end it
//            (Chinese and Japanese write the next word right after it).
//   [email]  local part (letters, digits, . _ % + -) @ domain with a dot and a top-level domain
//            of two or more letters; the brackets of <jane@example.com> stay. The @ and the dots
//            may be written out in brackets, with or without blanks around: anna(at)example.com,
//            anna [at] example [dot] com.
//   [iban]   two letters, two check digits and 11 to 30 letters or digits, at least half of all
//            of them digits, written together or in groups of any length separated by one or
//            two blanks or a dash, whose mod-97 check gives 1.
//   [ip]     IPv4: four numbers 0-255 with dots, not after a version word (see the cues below:
//            "version 4.2.0.1", "after the update to 3.14.15.92"). IPv6: hexadecimal groups with
//            colons, eight of them or fewer with one "::", at least three written ("2001:db8::1";
//            not "10:45" or "::1").
//   [card]   13 to 19 digits that start with 2 to 6 and pass the Luhn check, written together
//            or in groups of four with one or two blanks, dashes or dots, the same all through
//            (the last group 1-4 digits), or 4-6-5 and 4-6-4 (American Express, Diners).
//   [phone]  digits with single separators (space, - . /, or - and / with a space either side)
//            and parenthesised groups ((030), (0), (+49)), 7 to 17 digits in all, that are one of:
//              +country code ...                8-15 digits        +49 30 1234567
//              00 country code ...              10-17 digits       0044 20 7946 0958
//              North American 3-3-4             (1) 555-123-4567, (555) 123-4567, 555.123.4567
//              national with a leading 0        9-12 digits, a first group of 2 to 5 digits,
//                                               and a separator    030/1234567, 01.23.45.67.89
//              Indian mobile                    10 digits from 6-9 on, together or 5-5
//                                                                  9876543210, 98765-43210
//              after a phone word               7-15 digits        call me on 5551234567
//            Cue words, at the start of a word in the 32 bytes before a number with no digit
//            between, in English, German, French, Dutch, Spanish and more; the nearest decides:
//              phone    phone, tel, call, text me, Telefon, Handy, ruf, téléphone, appel,
//                       bel me, mijn nummer, teléfono, llámame, mi número, телефон, 電話, ...
//              order    order, invoice, ticket, ref, Bestell-, Rechnung, commande, facture,
//                       bestel-, factuur, pedido, factura, ...: no phone number but one with +
//              version  version, versie, versión, build, release, update, upgrade, firmware,
//                       Aktualisierung, actualización, mise à jour: no IP address
// No number matches right after a letter or digit or after # $ € £ ¥ - _ . / , @ % & * \ ~ ^,
// nor right before a letter, digit or %, nor when it continues with a decimal point or comma:
// order numbers (#12345678, ORD-2026-00042), prices (€1,299.00, $19.99), percentages, versions
// (2.3.10, v14.2.1) stay. A candidate whose first three groups read as a date (10/02/2026,
// 02.10.2026, 2026-10-02), and that no fourth group joins with the same separator, is never a
// phone number; times (10:45), ratings (4/5) and short
// numbers are too short for any rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vextora {

struct RedactionCounts {
    size_t emails = 0;
    size_t phones = 0;
    size_t cards = 0;
    size_t ibans = 0;
    size_t ips = 0;
    size_t urls = 0;

    size_t total() const { return emails + phones + cards + ibans + ips + urls; }
    bool operator==(const RedactionCounts&) const = default;
};

RedactionCounts& operator+=(RedactionCounts& sum, const RedactionCounts& more);

struct Redacted {
    std::string text;
    RedactionCounts counts;
};

// The text with every match replaced by its placeholder ([email], [phone], [card], [iban],
// [ip], [url]) and how many of each were replaced. The text should be UTF-8; other bytes are
// copied as they are.
Redacted redact_personal_data(std::string_view text);

// "3 e-mail addresses, 1 phone number", naming the kinds in the order of RedactionCounts and
// leaving out those not replaced; empty when nothing was.
std::string describe_counts(const RedactionCounts& counts);

}  // namespace vextora
