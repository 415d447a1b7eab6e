/*
 * Answers three yes-or-no questions about a single word by looking it up in hash sets built from
 * constant arrays. Each set is a function-local static, filled on the first call that reaches it
 * and only read afterwards, so the functions need no set-up call and no order among themselves. A
 * stop-word query tries the lists shared by all languages first, then the one list its language
 * code selects, and falls back to the vectoriser's list when the code selects none. The sets hold
 * views of string literals, which live as long as the program, so no word is copied.
 */
#include "core/engines/local/stop_words.h"

#include <iterator>
#include <unordered_set>

#include "platform/tfidf.h"

namespace vextora::local {
namespace {

using WordSet = std::unordered_set<std::string_view>;

// Articles, pronouns, prepositions, conjunctions, auxiliaries, frequent adverbs, greetings.
// clang-format off
constexpr std::string_view kGerman[] = {
    "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines",
    "ich", "du", "er", "sie", "es", "wir", "ihr", "mich", "mir", "dich", "dir", "sich", "uns",
    "euch", "ihm", "ihn", "ihnen", "mein", "meine", "meinen", "meinem", "meiner", "dein",
    "deine", "sein", "seine", "ihre", "ihren", "unser", "unsere", "euer", "man", "dies",
    "diese", "dieser", "dieses", "diesen", "jede", "jeder", "jedes", "alle", "alles", "viel",
    "viele", "und", "oder", "aber", "denn", "doch", "sondern", "weil", "dass", "wenn", "als",
    "ob", "wie", "wo", "was", "wer", "warum", "in", "im", "an", "am", "auf", "aus", "bei",
    "beim", "mit", "nach", "von", "vom", "vor", "zu", "zum", "zur", "für", "über", "unter",
    "durch", "gegen", "ohne", "um", "bis", "seit", "ist", "sind", "war", "waren", "bin",
    "bist", "seid", "wird", "werden", "wurde", "wurden", "hat", "habe", "haben", "hatte",
    "hatten", "kann", "können", "konnte", "muss", "müssen", "soll", "sollte", "will", "möchte",
    "würde", "auch", "noch", "schon", "nur", "sehr", "so", "da", "dann", "hier", "dort", "jetzt",
    "immer", "mal", "ja", "nein", "nicht", "kein", "keine", "keinen", "mehr", "bitte", "danke",
    "hallo", "ganz", "gar", "etwas", "nichts", "wieder", "einfach", "eigentlich", "leider",
};
// Lookups compare bytes, so an accented word and its bare spelling are different entries: "où" and
// "ou" are both listed because both are words, while "très" does not cover a customer's "tres".
constexpr std::string_view kFrench[] = {
    "le", "la", "les", "un", "une", "des", "du", "de", "au", "aux", "ce", "cet", "cette", "ces",
    "je", "tu", "il", "elle", "on", "nous", "vous", "ils", "elles", "me", "te", "se", "moi",
    "toi", "lui", "leur", "leurs", "mon", "ma", "mes", "ton", "ta", "tes", "son", "sa", "ses",
    "notre", "nos", "votre", "vos", "qui", "que", "quoi", "dont", "où", "et", "ou", "mais",
    "donc", "car", "ni", "si", "quand", "comme", "dans", "en", "sur", "sous", "avec", "sans",
    "pour", "par", "chez", "vers", "entre", "depuis", "avant", "après", "est", "sont", "suis",
    "es", "sommes", "êtes", "était", "été", "être", "ai", "as", "a", "avons", "avez", "ont",
    "avait", "avoir", "fait", "faire", "peux", "peut", "pouvez", "veux", "veut", "dois", "doit",
    "ne", "pas", "plus", "très", "trop", "aussi", "encore", "déjà", "toujours", "jamais", "tout",
    "tous", "toute", "toutes", "rien", "bien", "ça", "cela", "ceci", "y", "merci", "bonjour",
    "svp", "oui", "non", "même", "ici", "là", "alors",
};
// Pairs that differ only by an accent each need their own entry, as with "que" and "qué", "como"
// and "cómo", "solo" and "sólo". A word listed in one form only, such as "también", is not matched
// when typed without its accent.
constexpr std::string_view kSpanish[] = {
    "el", "la", "los", "las", "un", "una", "unos", "unas", "lo", "al", "del", "de", "yo", "tú",
    "él", "ella", "nosotros", "vosotros", "ellos", "ellas", "usted", "ustedes", "me", "te",
    "se", "nos", "le", "les", "mi", "mis", "tu", "tus", "su", "sus", "nuestro", "nuestra",
    "este", "esta", "esto", "estos", "estas", "ese", "esa", "eso", "que", "qué", "quien",
    "cual", "donde", "cuando", "como", "cómo", "y", "e", "o", "u", "pero", "porque", "pues",
    "si", "sino", "en", "con", "sin", "por", "para", "sobre", "entre", "desde", "hasta",
    "hacia", "es", "son", "soy", "eres", "somos", "era", "fue", "ser", "estar", "está", "están",
    "estoy", "he", "ha", "has", "han", "hemos", "había", "hay", "haber", "puedo", "puede",
    "pueden", "quiero", "no", "sí", "ya", "muy", "más", "menos", "también", "todavía", "aún",
    "siempre", "nunca", "todo", "toda", "todos", "todas", "nada", "algo", "bien", "gracias",
    "hola", "favor", "aquí", "allí", "ahora", "solo", "sólo",
};
// Each language's list has to be complete in itself, since a lookup consults just one of them:
// "para", "entre" and "nunca" therefore stand both here and in the Spanish list. The second "se"
// changes nothing, because the set built from the array keeps one copy.
constexpr std::string_view kPortuguese[] = {
    "o", "a", "os", "as", "um", "uma", "uns", "umas", "do", "da", "dos", "das", "de", "no",
    "na", "nos", "nas", "ao", "aos", "em", "eu", "tu", "ele", "ela", "nós", "vós", "eles",
    "elas", "você", "vocês", "me", "te", "se", "lhe", "meu", "minha", "meus", "minhas", "seu",
    "sua", "seus", "suas", "este", "esta", "isto", "esse", "essa", "isso", "que", "quem",
    "qual", "onde", "quando", "como", "e", "ou", "mas", "porque", "pois", "se", "com", "sem",
    "por", "para", "pelo", "pela", "sobre", "entre", "desde", "até", "é", "são", "sou", "foi",
    "era", "ser", "estar", "está", "estão", "estou", "tem", "têm", "tenho", "ter", "há",
    "posso", "pode", "não", "sim", "já", "muito", "mais", "menos", "também", "ainda",
    "sempre", "nunca", "todo", "toda", "todos", "todas", "nada", "algo", "bem", "obrigado",
    "obrigada", "olá", "favor", "aqui", "agora", "só",
};
// Articles joined to prepositions ("del", "nella", "sulla") are entries of their own, since
// nothing here splits a word. Some entries are also English words, such as "come" and "dove"; this
// list affects them only when the language code is "it".
constexpr std::string_view kItalian[] = {
    "il", "lo", "la", "i", "gli", "le", "un", "uno", "una", "di", "del", "della", "dei",
    "delle", "degli", "al", "alla", "ai", "alle", "da", "dal", "dalla", "in", "nel", "nella",
    "su", "sul", "sulla", "con", "per", "tra", "fra", "io", "tu", "lui", "lei", "noi", "voi",
    "loro", "mi", "ti", "si", "ci", "vi", "ne", "mio", "mia", "miei", "mie", "tuo", "tua",
    "suo", "sua", "nostro", "questo", "questa", "quello", "quella", "che", "chi", "cosa",
    "dove", "quando", "come", "e", "ed", "o", "ma", "perché", "se", "è", "sono", "sei",
    "siamo", "era", "essere", "ho", "hai", "ha", "abbiamo", "hanno", "avere", "posso", "può",
    "non", "sì", "già", "molto", "più", "meno", "anche", "ancora", "sempre", "mai", "tutto",
    "tutti", "niente", "nulla", "bene", "grazie", "ciao", "qui", "ora", "solo",
};
// Several entries are ordinary English words ("door", "want", "over", "even"), so a text wrongly
// marked "nl" loses them as terms. The repeated "zijn", "je" and "jullie" collapse in the set.
constexpr std::string_view kDutch[] = {
    "de", "het", "een", "ik", "jij", "je", "hij", "zij", "ze", "wij", "we", "jullie", "u",
    "mij", "me", "mijn", "jouw", "zijn", "haar", "ons", "onze", "hun", "dit", "dat", "deze",
    "die", "wat", "wie", "waar", "wanneer", "hoe", "en", "of", "maar", "want", "omdat", "als",
    "dan", "in", "op", "aan", "bij", "met", "van", "voor", "naar", "om", "uit", "over", "door",
    "tot", "sinds", "is", "ben", "bent", "was", "waren", "wordt", "worden", "werd", "heb",
    "hebt", "heeft", "hebben", "had", "kan", "kunnen", "kon", "moet", "moeten", "wil", "zou",
    "niet", "geen", "nog", "al", "ook", "zeer", "heel", "erg", "veel", "meer", "altijd",
    "nooit", "alles", "niets", "iets", "er", "hier", "daar", "nu", "alleen", "dank", "bedankt",
    "hallo", "ja", "nee", "te", "zo", "wel", "toch", "dus", "nou", "even", "gewoon", "ga", "gaat",
    "kunt", "word", "zijn", "mee", "na", "via", "je", "jullie", "uw",
};
// Romanised Hindi (Hinglish), which Indian customers mix into English reviews and which no
// identifier names: its function words are stop words in every language.
constexpr std::string_view kHinglish[] = {
    "aap", "aapka", "aapki", "aapke", "hai", "hain", "ho", "hoga", "hogi", "tha", "thi", "the",
    "ka", "ki", "ke", "ko", "se", "mein", "main", "mai", "mera", "meri", "mere", "hum", "humara",
    "yeh", "ye", "woh", "wo", "kya", "kyu", "kyun", "kaise", "nahi", "nahin", "na", "bhi",
    "toh", "to", "aur", "ya", "par", "pe", "kar", "karo", "karna", "karte", "kiya", "raha",
    "rahi", "rahe", "jata", "jati", "gaya", "gayi", "hota", "hoti", "bahut", "bohot", "bhai",
    "yaar", "ji", "sab", "kuch", "ek", "abhi", "ab", "phir", "fir", "wala", "wali", "wale",
    "isme", "usme", "iska", "uska", "apna", "apni", "sir", "plz", "pls",
};
// Swear words: they say how a customer feels, not what about, and never make a label.
constexpr std::string_view kProfanity[] = {
    "fuck", "fucking", "fucked", "fucks", "fuckin", "f*ck", "shit", "shitty", "bullshit", "crap",
    "crappy", "damn", "dammit", "goddamn", "ass", "asshole", "bitch", "bastard", "piss", "pissed",
    "wtf", "stfu", "scheiße", "scheisse", "scheiß", "scheiss", "kacke", "verdammt",
    "arschloch", "merde", "putain", "bordel", "connerie", "chier", "mierda", "joder", "coño",
    "carajo", "puta", "kut", "klote", "godverdomme", "verdomme", "kanker", "cazzo",
    "merda", "porca", "caralho", "porra", "bakwas", "bekaar", "chutiya",
};
// Words that name no subject in feedback: a label needs a word beside these.
constexpr std::string_view kGenericWords[] = {
    "app", "apps", "application", "applications", "program", "software", "product", "service",
    "company", "work", "works", "working", "worked", "properly", "good", "bad", "great", "nice",
    "best", "better", "worst", "worse", "awesome", "amazing", "excellent", "terrible", "horrible",
    "useless", "poor", "ok", "okay", "fine", "love", "like", "hate", "problem", "problems",
    "issue", "issues", "thing", "things", "time", "times", "really", "very", "just", "get",
    "got", "use", "used", "using", "everything", "anything", "something", "nothing", "lot",
    "also", "even", "still", "one", "make", "way", "want", "need", "know", "thank", "thanks",
    "please", "star", "stars", "rating", "review", "version", "experience",
    "day", "days", "year", "years", "people", "user", "users", "customer", "customers", "team",
    "much", "many", "well", "every", "always", "never", "ever", "keep", "keeps", "bit",
    "anwendung", "programm", "funktioniert", "gut", "schlecht", "super", "toll", "problem",
    "application", "appli", "marche", "bien", "aplicación", "aplicacion", "funciona", "bueno",
    "buena", "applicatie", "werkt", "goed", "slecht", "applicazione", "funziona", "buona",
    "aplicativo", "aplicação", "funciona", "bom", "boa",
};
// clang-format on

const WordSet* list_for(std::string_view language) {
    // All six sets are built together on the first call, whichever language is asked for, even one
    // that ends in nullptr. C++ guarantees that a local static is initialised once even when
    // threads arrive together, and the returned pointers stay valid because the sets are never
    // rebuilt. A new language needs an array, a set here and a line in the chain below.
    static const WordSet german(std::begin(kGerman), std::end(kGerman));
    static const WordSet french(std::begin(kFrench), std::end(kFrench));
    static const WordSet spanish(std::begin(kSpanish), std::end(kSpanish));
    static const WordSet portuguese(std::begin(kPortuguese), std::end(kPortuguese));
    static const WordSet italian(std::begin(kItalian), std::end(kItalian));
    static const WordSet dutch(std::begin(kDutch), std::end(kDutch));
    // Codes must match exactly: "de" finds the German set, while "DE" or "de-AT" matches no line
    // and ends in nullptr.
    if (language == "de") return &german;
    if (language == "fr") return &french;
    if (language == "es") return &spanish;
    if (language == "pt") return &portuguese;
    if (language == "it") return &italian;
    if (language == "nl") return &dutch;
    // Null means "no list of its own", not an error; the caller then asks the English list. "en",
    // "unknown" and an unsupported code such as "sv" all take this path.
    return nullptr;
}

}  // namespace

// Combines the shared lists with exactly one language list. For example, ("de", "nahi") is true
// through the Hinglish set, ("fr", "avec") through the French set, and ("de", "with") is false
// because the English list is not consulted for German. The word must already be lower-case, as
// nothing here folds case: "Avec" would not match.
bool is_stop_word(std::string_view language, std::string_view word) {
    static const WordSet hinglish(std::begin(kHinglish), std::end(kHinglish));
    static const WordSet profanity(std::begin(kProfanity), std::end(kProfanity));
    // These two sets apply before the language is looked at, so an entry added to either
    // disappears from texts of every language. "main", listed as Hinglish, is thus a stop word in
    // English texts too.
    if (hinglish.contains(word) || profanity.contains(word)) return true;
    // The language's own list has the last word, even when it says no; there is no second try with
    // the English one.
    if (const WordSet* list = list_for(language)) return list->contains(word);
    return Tfidf::is_stop_word(word);
}

// Matches whole words only, so each inflected form needs its own entry, as "fuck", "fucks" and
// "fucking" have. It takes no language: a Dutch entry also counts in an English text. Whatever is
// true here is true for is_stop_word in any language, but not the reverse.
bool is_profanity(std::string_view word) {
    // A separate set from the one in is_stop_word, but filled from the same array, so an edit to
    // kProfanity reaches both.
    static const WordSet profanity(std::begin(kProfanity), std::end(kProfanity));
    return profanity.contains(word);
}

// Independent of is_stop_word, which never reads this list: "app" is generic without becoming a
// stop word through it, so a caller that wants both tests has to make both calls. A few words,
// such as "bien", are in this list and in a language's stop words as well.
bool is_generic_word(std::string_view word) {
    // One set serves all languages, so words repeated across the array's language groups
    // ("problem", "application", "funciona") are harmless duplicates.
    static const WordSet generic(std::begin(kGenericWords), std::end(kGenericWords));
    return generic.contains(word);
}

}  // namespace vextora::local
