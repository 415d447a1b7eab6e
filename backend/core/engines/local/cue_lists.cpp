/*
 * Turns a text, already split into words, into signals by looking up multilingual phrase lists.
 * The constant tables hold the phrases with a weight and a kind; PhraseMatcher parses a table once
 * into parts and hash indexes, then reports the matches with their word range. read_signals folds
 * those matches into the gravest problem, the highest urgency and three flags, read_concepts into
 * a sorted set of concept indexes, and cue_marks into one bit mask per word. The matchers are
 * function-local statics, built on first use and only read afterwards. Matching compares bytes
 * exactly, so the words must arrive in lower case.
 */
#include "core/engines/local/cue_lists.h"

#include <algorithm>
#include <unordered_map>

namespace vextora::local {
namespace {

// One cue: a phrase of lower-case words. A word ending in '*' matches every word that starts
// with it ("crash*": crash, crashes, crashing); "~" stands for up to three words of any kind
// ("cannot ~ log in": "cannot even log in"). Cues are matched on the texts' words, not on the
// stems, so that one list serves every language.
struct Cue {
    // Points into a string literal, so it stays valid for the whole run and copies of a Cue stay
    // cheap. The parser expects a non-empty phrase with single spaces between the words and a real
    // word, not "~", in first place, because the first word is the key it is indexed under.
    std::string_view phrase;
    // Counts in the severity and urgency lists, where the highest matching weight wins. The lists
    // of kinds and concepts carry a plain 1 that their readers do not look at.
    float weight;
    // One byte with three meanings: read_signals casts it back to a Problem for the severity list
    // and switches on it as a CueClass for the kinds list, while read_concepts takes it as a
    // position in kConceptNames. The urgency list leaves it at 0 and nothing reads it there. A
    // matcher does not know which meaning applies; its caller must.
    std::uint8_t kind;  // a Problem, a cue class or a concept index, by list
};

// Lets the severity table name its problems and still store one byte. read_signals reverses the
// cast, so the values of Problem have to fit in 0..255.
constexpr std::uint8_t kind(Problem problem) {
    return static_cast<std::uint8_t>(problem);
}

// Severity: how grave the problem is that a text names, 0..1. Lost data, a security breach
// and money taken wrongly weigh most, then crashes and lock-outs, freezes, then things that
// do not work, slowness, an unanswered ticket, and last what is merely awkward.
// clang-format off
constexpr Cue kSeverityCues[] = {
    // data loss
    {"data loss", 1.0f, kind(Problem::data_loss)}, {"lost ~ data", 1.0f, kind(Problem::data_loss)},
    {"lost all", 1.0f, kind(Problem::data_loss)}, {"lost my", 1.0f, kind(Problem::data_loss)},
    {"disappeared", 0.95f, kind(Problem::data_loss)}, {"vanished", 0.95f, kind(Problem::data_loss)},
    {"deleted all", 0.95f, kind(Problem::data_loss)}, {"wiped", 0.95f, kind(Problem::data_loss)},
    {"are gone", 0.9f, kind(Problem::data_loss)}, {"is gone", 0.9f, kind(Problem::data_loss)},
    {"verloren", 1.0f, kind(Problem::data_loss)}, {"verschwunden", 0.95f, kind(Problem::data_loss)},
    {"gelöscht", 0.9f, kind(Problem::data_loss)}, {"perdu", 1.0f, kind(Problem::data_loss)},
    {"perdues", 1.0f, kind(Problem::data_loss)}, {"perdus", 1.0f, kind(Problem::data_loss)},
    {"disparu*", 0.95f, kind(Problem::data_loss)}, {"perdí", 1.0f, kind(Problem::data_loss)},
    {"perdido*", 1.0f, kind(Problem::data_loss)}, {"desaparec*", 0.95f, kind(Problem::data_loss)},
    {"borrado*", 0.9f, kind(Problem::data_loss)}, {"perdi", 1.0f, kind(Problem::data_loss)},
    // security and privacy
    {"hacked", 1.0f, kind(Problem::security)}, {"security issue*", 0.9f, kind(Problem::security)},
    {"security breach", 1.0f, kind(Problem::security)}, {"security hole*", 0.9f, kind(Problem::security)},
    {"security problem*", 0.9f, kind(Problem::security)}, {"privacy issue*", 0.85f, kind(Problem::security)},
    {"privacy concern*", 0.85f, kind(Problem::security)}, {"privacy violation*", 0.9f, kind(Problem::security)},
    {"data breach*", 1.0f, kind(Problem::security)}, {"identity theft", 1.0f, kind(Problem::security)},
    {"scam*", 0.9f, kind(Problem::security)}, {"stolen", 0.9f, kind(Problem::security)},
    {"data leak*", 1.0f, kind(Problem::security)},
    {"unauthori*", 1.0f, kind(Problem::security)}, {"fraud*", 1.0f, kind(Problem::security)},
    {"someone else*", 0.9f, kind(Problem::security)}, {"sicherheit*", 0.9f, kind(Problem::security)},
    {"datenschutz*", 0.85f, kind(Problem::security)}, {"gehackt", 1.0f, kind(Problem::security)},
    {"arnaque*", 0.9f, kind(Problem::security)}, {"piraté", 1.0f, kind(Problem::security)},
    {"fraude", 1.0f, kind(Problem::security)}, {"estafa*", 0.9f, kind(Problem::security)},
    {"hackeado*", 1.0f, kind(Problem::security)}, {"oplichting", 0.9f, kind(Problem::security)},
    {"gehackt", 1.0f, kind(Problem::security)}, {"truffa", 0.9f, kind(Problem::security)},
    // billing
    {"charged twice", 1.0f, kind(Problem::billing)}, {"charged me twice", 1.0f, kind(Problem::billing)},
    {"double charg*", 1.0f, kind(Problem::billing)}, {"charged ~ twice", 1.0f, kind(Problem::billing)},
    {"billed twice", 1.0f, kind(Problem::billing)}, {"overcharg*", 0.95f, kind(Problem::billing)},
    {"charged", 0.85f, kind(Problem::billing)}, {"refund*", 0.85f, kind(Problem::billing)},
    {"money back", 0.85f, kind(Problem::billing)}, {"still charg*", 0.9f, kind(Problem::billing)},
    {"zweimal belastet", 1.0f, kind(Problem::billing)}, {"doppelt abgebucht", 1.0f, kind(Problem::billing)},
    {"belastet", 0.85f, kind(Problem::billing)}, {"abgebucht", 0.85f, kind(Problem::billing)},
    {"erstatt*", 0.85f, kind(Problem::billing)}, {"rückerstatt*", 0.85f, kind(Problem::billing)},
    {"débité*", 0.85f, kind(Problem::billing)}, {"prélevé*", 0.85f, kind(Problem::billing)},
    {"deux fois", 0.9f, kind(Problem::billing)}, {"rembours*", 0.85f, kind(Problem::billing)},
    {"cobraron", 0.85f, kind(Problem::billing)}, {"cobrado", 0.85f, kind(Problem::billing)},
    {"cobro*", 0.85f, kind(Problem::billing)}, {"dos veces", 0.9f, kind(Problem::billing)},
    {"reembols*", 0.85f, kind(Problem::billing)}, {"afgeschreven", 0.85f, kind(Problem::billing)},
    {"twee keer", 0.9f, kind(Problem::billing)}, {"geld terug", 0.85f, kind(Problem::billing)},
    {"addebit*", 0.85f, kind(Problem::billing)}, {"due volte", 0.9f, kind(Problem::billing)},
    {"rimbors*", 0.85f, kind(Problem::billing)}, {"cobrad*", 0.85f, kind(Problem::billing)},
    {"duas vezes", 0.9f, kind(Problem::billing)}, {"estorno", 0.85f, kind(Problem::billing)},
    // crashes
    {"crash*", 0.9f, kind(Problem::crash)}, {"force clos*", 0.9f, kind(Problem::crash)},
    {"closes immediately", 0.9f, kind(Problem::crash)}, {"keeps closing", 0.9f, kind(Problem::crash)},
    {"shuts down", 0.85f, kind(Problem::crash)}, {"closes itself", 0.9f, kind(Problem::crash)},
    {"closes by itself", 0.9f, kind(Problem::crash)}, {"kicks me out", 0.85f, kind(Problem::crash)},
    {"stürzt", 0.9f, kind(Problem::crash)}, {"absturz*", 0.9f, kind(Problem::crash)},
    {"abgestürzt", 0.9f, kind(Problem::crash)}, {"abstürz*", 0.9f, kind(Problem::crash)},
    {"plante", 0.9f, kind(Problem::crash)}, {"plantage*", 0.9f, kind(Problem::crash)},
    {"planté", 0.9f, kind(Problem::crash)}, {"se ferme", 0.85f, kind(Problem::crash)},
    {"se cierra", 0.9f, kind(Problem::crash)}, {"se cerró", 0.9f, kind(Problem::crash)},
    {"se crashea", 0.9f, kind(Problem::crash)}, {"trava", 0.85f, kind(Problem::crash)},
    {"si blocca", 0.85f, kind(Problem::crash)}, {"si chiude", 0.9f, kind(Problem::crash)},
    {"crasht", 0.9f, kind(Problem::crash)}, {"loopt vast", 0.85f, kind(Problem::crash)},
    {"valt uit", 0.85f, kind(Problem::crash)}, {"fecha sozinho", 0.9f, kind(Problem::crash)},
    // sign-in
    {"cannot ~ log* in", 0.85f, kind(Problem::login)}, {"cannot ~ login", 0.85f, kind(Problem::login)},
    {"cannot ~ sign* in", 0.85f, kind(Problem::login)}, {"not ~ log* in", 0.85f, kind(Problem::login)},
    {"not ~ login", 0.85f, kind(Problem::login)}, {"not ~ sign* in", 0.85f, kind(Problem::login)},
    {"unable to ~ log* in", 0.85f, kind(Problem::login)}, {"unable to ~ sign* in", 0.85f, kind(Problem::login)},
    {"login fail*", 0.85f, kind(Problem::login)}, {"log in fail*", 0.85f, kind(Problem::login)},
    {"locked out", 0.85f, kind(Problem::login)}, {"logs me out", 0.8f, kind(Problem::login)},
    {"logging me out", 0.8f, kind(Problem::login)}, {"logged out", 0.75f, kind(Problem::login)},
    {"password ~ wrong", 0.8f, kind(Problem::login)}, {"nicht ~ anmelden", 0.85f, kind(Problem::login)},
    {"nicht ~ einloggen", 0.85f, kind(Problem::login)}, {"anmeldung ~ nicht", 0.85f, kind(Problem::login)},
    {"impossible de ~ connecter", 0.85f, kind(Problem::login)}, {"pas ~ connecter", 0.85f, kind(Problem::login)},
    {"no puedo ~ iniciar sesión", 0.85f, kind(Problem::login)}, {"no puedo ~ entrar", 0.85f, kind(Problem::login)},
    {"no ~ iniciar sesión", 0.85f, kind(Problem::login)}, {"non riesco ~ accedere", 0.85f, kind(Problem::login)},
    {"niet ~ inloggen", 0.85f, kind(Problem::login)}, {"inloggen ~ niet", 0.85f, kind(Problem::login)},
    {"login ~ nahi", 0.85f, kind(Problem::login)}, {"não consigo ~ entrar", 0.85f, kind(Problem::login)},
    // freezes
    {"freez*", 0.8f, kind(Problem::freeze)}, {"frozen", 0.8f, kind(Problem::freeze)},
    {"froze", 0.8f, kind(Problem::freeze)}, {"hangs", 0.8f, kind(Problem::freeze)},
    {"stuck", 0.75f, kind(Problem::freeze)}, {"unresponsive", 0.8f, kind(Problem::freeze)},
    {"spins forever", 0.8f, kind(Problem::freeze)}, {"goes blank", 0.75f, kind(Problem::freeze)},
    {"blank screen", 0.75f, kind(Problem::freeze)}, {"white screen", 0.75f, kind(Problem::freeze)},
    {"friert", 0.8f, kind(Problem::freeze)}, {"eingefroren", 0.8f, kind(Problem::freeze)},
    {"hängt", 0.8f, kind(Problem::freeze)}, {"bloqué*", 0.8f, kind(Problem::freeze)},
    {"fige", 0.8f, kind(Problem::freeze)}, {"figée", 0.8f, kind(Problem::freeze)},
    {"se congela", 0.8f, kind(Problem::freeze)}, {"congelad*", 0.8f, kind(Problem::freeze)},
    {"se queda colgad*", 0.8f, kind(Problem::freeze)},
    // does not work
    {"not work*", 0.65f, kind(Problem::broken)}, {"stopped working", 0.7f, kind(Problem::broken)},
    {"broken", 0.65f, kind(Problem::broken)}, {"error*", 0.65f, kind(Problem::broken)},
    {"fail*", 0.65f, kind(Problem::broken)}, {"bug", 0.6f, kind(Problem::broken)},
    {"bugs", 0.6f, kind(Problem::broken)}, {"buggy", 0.6f, kind(Problem::broken)},
    {"glitch*", 0.6f, kind(Problem::broken)}, {"wrong", 0.55f, kind(Problem::broken)},
    {"missing", 0.5f, kind(Problem::broken)}, {"never arrive*", 0.6f, kind(Problem::broken)},
    {"does nothing", 0.6f, kind(Problem::broken)}, {"impossible to", 0.6f, kind(Problem::broken)},
    {"cannot", 0.5f, kind(Problem::broken)}, {"unable to", 0.5f, kind(Problem::broken)},
    {"funktioniert ~ nicht", 0.65f, kind(Problem::broken)}, {"geht nicht", 0.65f, kind(Problem::broken)},
    {"fehler*", 0.65f, kind(Problem::broken)}, {"kaputt", 0.65f, kind(Problem::broken)},
    {"kann ~ nicht", 0.5f, kind(Problem::broken)}, {"nicht mehr", 0.55f, kind(Problem::broken)},
    {"ne fonctionne ~ pas", 0.65f, kind(Problem::broken)}, {"marche ~ pas", 0.65f, kind(Problem::broken)},
    {"erreur*", 0.65f, kind(Problem::broken)}, {"impossible de", 0.6f, kind(Problem::broken)},
    {"ne ~ plus", 0.5f, kind(Problem::broken)}, {"no funciona", 0.65f, kind(Problem::broken)},
    {"no puedo", 0.5f, kind(Problem::broken)}, {"no consigo", 0.5f, kind(Problem::broken)},
    {"non riesco", 0.5f, kind(Problem::broken)}, {"não consigo", 0.5f, kind(Problem::broken)},
    {"fallo*", 0.65f, kind(Problem::broken)}, {"disabled", 0.65f, kind(Problem::broken)},
    {"not load*", 0.65f, kind(Problem::broken)}, {"not open*", 0.65f, kind(Problem::broken)},
    {"not sync*", 0.65f, kind(Problem::broken)}, {"stopped", 0.6f, kind(Problem::broken)},
    {"does not", 0.45f, kind(Problem::broken)}, {"no longer", 0.55f, kind(Problem::broken)},
    {"werkt ~ niet", 0.65f, kind(Problem::broken)}, {"lukt ~ niet", 0.6f, kind(Problem::broken)},
    {"kan ~ niet", 0.5f, kind(Problem::broken)}, {"doet het niet", 0.65f, kind(Problem::broken)},
    {"fout*", 0.6f, kind(Problem::broken)}, {"storing", 0.65f, kind(Problem::broken)},
    {"non funziona", 0.65f, kind(Problem::broken)}, {"errore", 0.65f, kind(Problem::broken)},
    {"não funciona", 0.65f, kind(Problem::broken)}, {"erro", 0.65f, kind(Problem::broken)},
    {"nahi chal*", 0.65f, kind(Problem::broken)}, {"kaam nahi", 0.65f, kind(Problem::broken)},
    {"nahi ho raha", 0.6f, kind(Problem::broken)}, {"band ho", 0.8f, kind(Problem::crash)},
    // slowness
    {"slow*", 0.5f, kind(Problem::performance)}, {"lag", 0.5f, kind(Problem::performance)}, {"laggy", 0.5f, kind(Problem::performance)},
    {"lagging", 0.5f, kind(Problem::performance)}, {"lags", 0.5f, kind(Problem::performance)},
    {"takes forever", 0.5f, kind(Problem::performance)}, {"forever to load", 0.5f, kind(Problem::performance)},
    {"battery drain*", 0.55f, kind(Problem::performance)}, {"drains ~ battery", 0.55f, kind(Problem::performance)},
    {"langsam*", 0.5f, kind(Problem::performance)}, {"ruckelt", 0.5f, kind(Problem::performance)},
    {"akku", 0.45f, kind(Problem::performance)}, {"lent", 0.5f, kind(Problem::performance)},
    {"lente", 0.5f, kind(Problem::performance)}, {"lenteur*", 0.5f, kind(Problem::performance)},
    {"lento", 0.5f, kind(Problem::performance)}, {"lenta", 0.5f, kind(Problem::performance)},
    {"tarda*", 0.5f, kind(Problem::performance)}, {"traag", 0.5f, kind(Problem::performance)},
    {"lenta", 0.5f, kind(Problem::performance)}, {"lentissima", 0.5f, kind(Problem::performance)},
    // delays
    {"late", 0.5f, kind(Problem::delay)}, {"delayed", 0.5f, kind(Problem::delay)},
    {"delay*", 0.5f, kind(Problem::delay)}, {"hours late", 0.55f, kind(Problem::delay)},
    {"never arrived", 0.65f, kind(Problem::delay)}, {"zu spät", 0.5f, kind(Problem::delay)},
    {"verspät*", 0.5f, kind(Problem::delay)}, {"retard", 0.5f, kind(Problem::delay)},
    {"tarde", 0.5f, kind(Problem::delay)}, {"retraso", 0.5f, kind(Problem::delay)},
    // support
    {"no answer", 0.45f, kind(Problem::support)}, {"never answered", 0.45f, kind(Problem::support)},
    {"no reply", 0.45f, kind(Problem::support)}, {"no response", 0.45f, kind(Problem::support)},
    {"never replied", 0.45f, kind(Problem::support)}, {"not answering", 0.45f, kind(Problem::support)},
    {"not respond*", 0.45f, kind(Problem::support)}, {"never respond*", 0.45f, kind(Problem::support)},
    {"nobody respond*", 0.45f, kind(Problem::support)}, {"no one respond*", 0.45f, kind(Problem::support)},
    {"closed my ticket", 0.45f, kind(Problem::support)}, {"no way to reach", 0.45f, kind(Problem::support)}, {"never got back", 0.45f, kind(Problem::support)},
    {"keine antwort", 0.45f, kind(Problem::support)}, {"aucune réponse", 0.45f, kind(Problem::support)},
    {"sin respuesta", 0.45f, kind(Problem::support)}, {"ninguna respuesta", 0.45f, kind(Problem::support)},
    // awkward to use
    {"confusing", 0.35f, kind(Problem::usability)}, {"unreadable", 0.35f, kind(Problem::usability)},
    {"hard to", 0.35f, kind(Problem::usability)}, {"too small", 0.3f, kind(Problem::usability)},
    {"annoying", 0.35f, kind(Problem::usability)}, {"too many ads", 0.35f, kind(Problem::usability)},
    {"frustrat*", 0.35f, kind(Problem::usability)}, {"disappoint*", 0.35f, kind(Problem::usability)},
    {"terrible", 0.4f, kind(Problem::usability)}, {"awful", 0.4f, kind(Problem::usability)},
    {"useless", 0.4f, kind(Problem::usability)}, {"worst", 0.4f, kind(Problem::usability)},
    {"hate", 0.35f, kind(Problem::usability)}, {"cannot find", 0.35f, kind(Problem::usability)},
    {"verwirrend", 0.35f, kind(Problem::usability)}, {"unübersichtlich", 0.35f, kind(Problem::usability)},
    {"nervig", 0.35f, kind(Problem::usability)}, {"compliqué*", 0.35f, kind(Problem::usability)},
    {"illisible", 0.35f, kind(Problem::usability)}, {"confus*", 0.35f, kind(Problem::usability)},
    {"molest*", 0.35f, kind(Problem::usability)}, {"ilegible", 0.35f, kind(Problem::usability)},
    {"sadly", 0.3f, kind(Problem::usability)}, {"returned", 0.3f, kind(Problem::usability)},
    {"going back", 0.3f, kind(Problem::usability)}, {"waste of", 0.4f, kind(Problem::usability)},
    {"slecht*", 0.4f, kind(Problem::usability)}, {"waardeloos", 0.4f, kind(Problem::usability)},
    {"onduidelijk", 0.35f, kind(Problem::usability)}, {"pessim*", 0.4f, kind(Problem::usability)},
    {"schifo", 0.4f, kind(Problem::usability)}, {"bekaar", 0.4f, kind(Problem::usability)},
    {"bakwas", 0.4f, kind(Problem::usability)}, {"enttäusch*", 0.35f, kind(Problem::usability)},
    {"déçu*", 0.35f, kind(Problem::usability)}, {"decepcion*", 0.35f, kind(Problem::usability)},
};

// Urgency: how pressing the texts make the problem, 0..1. Explicit haste weighs most, then
// repetition and persistence ("still", "again", "every time", "since the update"), then
// plain recency ("since Tuesday", "today").
constexpr Cue kUrgencyCues[] = {
    {"urgent*", 1.0f, 0}, {"asap", 1.0f, 0}, {"immediately", 0.9f, 0}, {"right now", 0.9f, 0},
    {"right away", 0.9f, 0}, {"as soon as possible", 1.0f, 0}, {"emergency", 1.0f, 0},
    {"dringend", 1.0f, 0}, {"sofort", 0.9f, 0}, {"schnell beheben", 0.9f, 0},
    {"immédiatement", 0.9f, 0}, {"rapidement", 0.8f, 0}, {"urgente", 1.0f, 0},
    {"inmediatamente", 0.9f, 0}, {"cuanto antes", 1.0f, 0},
    {"still", 0.75f, 0}, {"again", 0.75f, 0}, {"every time", 0.8f, 0}, {"each time", 0.8f, 0},
    {"every single time", 0.85f, 0}, {"all the time", 0.75f, 0}, {"keeps", 0.75f, 0},
    {"constantly", 0.8f, 0}, {"repeatedly", 0.8f, 0}, {"always", 0.6f, 0},
    {"anymore", 0.7f, 0}, {"any more", 0.7f, 0}, {"since the ~ update", 0.8f, 0},
    {"after the ~ update", 0.75f, 0}, {"after updating", 0.75f, 0}, {"since version", 0.8f, 0},
    {"since i upgraded", 0.75f, 0}, {"for days", 0.75f, 0}, {"for weeks", 0.8f, 0},
    {"for a week", 0.75f, 0}, {"for months", 0.8f, 0}, {"for ~ days", 0.7f, 0},
    {"every day", 0.7f, 0}, {"every morning", 0.7f, 0}, {"nicht mehr", 0.7f, 0},
    {"seit dem update", 0.8f, 0}, {"immer wieder", 0.8f, 0}, {"jedes mal", 0.8f, 0},
    {"ständig", 0.8f, 0}, {"wieder", 0.7f, 0}, {"noch immer", 0.75f, 0},
    {"depuis la mise à jour", 0.8f, 0}, {"à chaque fois", 0.8f, 0}, {"toujours", 0.6f, 0},
    {"encore", 0.7f, 0}, {"ne ~ plus", 0.7f, 0}, {"desde la ~ actualización", 0.8f, 0},
    {"desde la versión", 0.8f, 0}, {"cada vez", 0.8f, 0}, {"otra vez", 0.75f, 0},
    {"de nuevo", 0.75f, 0}, {"todavía", 0.75f, 0}, {"siempre", 0.6f, 0}, {"ya no", 0.7f, 0},
    {"since", 0.5f, 0}, {"seit", 0.5f, 0}, {"depuis", 0.5f, 0}, {"desde", 0.5f, 0},
    {"today", 0.4f, 0}, {"yesterday", 0.4f, 0}, {"lately", 0.4f, 0}, {"recently", 0.4f, 0},
};

// The kind of text: a suggestion proposes something new, a request asks for help or an
// action, praise says what works.
enum CueClass : std::uint8_t { kSuggestion, kRequest, kPraise };
// The classes do not exclude each other. "please add a widget" matches both "please add" and
// "please", so the text is flagged as a suggestion and as a request; a caller that wants one kind
// has to rank the flags itself. A short cue next to a longer one that contains it is therefore no
// conflict: both are reported.
constexpr Cue kKindCues[] = {
    {"please add", 1, kSuggestion}, {"add an option", 1, kSuggestion},
    {"add ~ option", 1, kSuggestion}, {"would be nice", 1, kSuggestion},
    {"would be great", 1, kSuggestion}, {"would be cool", 1, kSuggestion},
    {"would be helpful", 1, kSuggestion}, {"would be awesome", 1, kSuggestion},
    {"would love", 1, kSuggestion}, {"i wish", 1, kSuggestion}, {"wish there", 1, kSuggestion},
    {"wish it", 1, kSuggestion}, {"feature request", 1, kSuggestion},
    {"suggestion", 1, kSuggestion}, {"i suggest", 1, kSuggestion}, {"would like to see", 1, kSuggestion},
    {"would give ~ stars if", 1, kSuggestion}, {"any plans", 1, kSuggestion},
    {"could you add", 1, kSuggestion}, {"can you add", 1, kSuggestion},
    {"consider adding", 1, kSuggestion}, {"it would help", 1, kSuggestion},
    {"option to", 1, kSuggestion}, {"would pay", 1, kSuggestion}, {"missing feature", 1, kSuggestion},
    {"bitte ~ hinzufügen", 1, kSuggestion}, {"wäre schön", 1, kSuggestion},
    {"wäre toll", 1, kSuggestion}, {"wäre super", 1, kSuggestion}, {"wünsche", 1, kSuggestion},
    {"ce serait bien", 1, kSuggestion}, {"ce serait génial", 1, kSuggestion},
    {"pourriez vous ajouter", 1, kSuggestion}, {"ajoutez", 1, kSuggestion},
    {"merci ajouter", 1, kSuggestion},
    {"aimerais", 1, kSuggestion},
    {"sería genial", 1, kSuggestion}, {"sería bueno", 1, kSuggestion},
    {"podrían añadir", 1, kSuggestion}, {"podrían agregar", 1, kSuggestion}, {"me gustaría", 1, kSuggestion}, {"ojalá", 1, kSuggestion},
    {"bring back", 1, kSuggestion}, {"give me the option", 1, kSuggestion}, {"give us ~ option", 1, kSuggestion},
    {"give me ~ option", 1, kSuggestion}, {"should add", 1, kSuggestion}, {"should be able", 1, kSuggestion},
    {"should have ~ option", 1, kSuggestion}, {"would like", 1, kSuggestion}, {"would prefer", 1, kSuggestion},
    {"let me choose", 1, kSuggestion}, {"let us choose", 1, kSuggestion}, {"please allow", 1, kSuggestion},
    {"please bring", 1, kSuggestion}, {"please make", 1, kSuggestion}, {"please let", 1, kSuggestion},
    {"can we have", 1, kSuggestion}, {"can we get", 1, kSuggestion}, {"why not add", 1, kSuggestion},
    {"hope you add", 1, kSuggestion}, {"needs an option", 1, kSuggestion}, {"add support for", 1, kSuggestion},
    {"ich wünsche mir", 1, kSuggestion}, {"wünsche mir", 1, kSuggestion}, {"würde mir ~ wünschen", 1, kSuggestion},
    {"wäre gut", 1, kSuggestion}, {"wäre praktisch", 1, kSuggestion}, {"wäre es", 1, kSuggestion},
    {"hätte gerne", 1, kSuggestion}, {"fände ich gut", 1, kSuggestion}, {"vorschlag", 1, kSuggestion},
    {"bitte ~ zurück", 1, kSuggestion}, {"il faudrait", 1, kSuggestion}, {"ce serait", 1, kSuggestion},
    {"ça serait", 1, kSuggestion}, {"serait il possible", 1, kSuggestion}, {"remettez", 1, kSuggestion},
    {"possibilité de", 1, kSuggestion}, {"zou fijn zijn", 1, kSuggestion}, {"zou ~ fijn zijn", 1, kSuggestion},
    {"zou mooi zijn", 1, kSuggestion}, {"zou handig zijn", 1, kSuggestion}, {"zou leuk zijn", 1, kSuggestion},
    {"het zou", 1, kSuggestion}, {"kunnen jullie", 1, kSuggestion}, {"graag een", 1, kSuggestion},
    {"deberían", 1, kSuggestion}, {"sería", 1, kSuggestion}, {"sarebbe", 1, kSuggestion},
    {"mi piacerebbe", 1, kSuggestion}, {"dovreste", 1, kSuggestion}, {"potreste", 1, kSuggestion},
    {"aggiungete", 1, kSuggestion}, {"vorrei", 1, kSuggestion}, {"seria bom", 1, kSuggestion},
    {"seria ótimo", 1, kSuggestion}, {"poderiam", 1, kSuggestion}, {"gostaria", 1, kSuggestion},
    {"add kar", 1, kSuggestion}, {"add karo", 1, kSuggestion}, {"hona chahiye", 1, kSuggestion},
    {"please", 1, kRequest}, {"pls", 1, kRequest}, {"plz", 1, kRequest}, {"can you", 1, kRequest},
    {"could you", 1, kRequest}, {"i need", 1, kRequest}, {"we need", 1, kRequest},
    {"how do i", 1, kRequest}, {"how can i", 1, kRequest}, {"is there a way", 1, kRequest},
    {"help me", 1, kRequest}, {"i want", 1, kRequest}, {"bitte", 1, kRequest},
    {"brauche", 1, kRequest}, {"vous plaît", 1, kRequest}, {"svp", 1, kRequest},
    {"pouvez vous", 1, kRequest}, {"por favor", 1, kRequest}, {"necesito", 1, kRequest},
    {"quiero", 1, kRequest},
    {"love", 1, kPraise}, {"loving", 1, kPraise}, {"loved", 1, kPraise}, {"great", 1, kPraise},
    {"amazing", 1, kPraise}, {"excellent", 1, kPraise}, {"fantastic", 1, kPraise},
    {"awesome", 1, kPraise}, {"best", 1, kPraise}, {"perfect*", 1, kPraise},
    {"helpful", 1, kPraise}, {"easy to use", 1, kPraise}, {"intuitive", 1, kPraise},
    {"beautiful", 1, kPraise}, {"well designed", 1, kPraise}, {"life saver", 1, kPraise},
    {"lifesaver", 1, kPraise}, {"thank you", 1, kPraise}, {"thanks", 1, kPraise},
    {"good job", 1, kPraise}, {"keep up", 1, kPraise}, {"recommend", 1, kPraise},
    {"5 stars", 1, kPraise}, {"five stars", 1, kPraise}, {"wonderful", 1, kPraise},
    {"brilliant", 1, kPraise}, {"nice", 1, kPraise}, {"good", 1, kPraise}, {"super", 1, kPraise},
    {"toll", 1, kPraise}, {"liebe", 1, kPraise}, {"großartig", 1, kPraise},
    {"hervorragend", 1, kPraise}, {"klasse", 1, kPraise}, {"danke", 1, kPraise},
    {"adore", 1, kPraise}, {"génial*", 1, kPraise},
    {"parfait*", 1, kPraise}, {"excellente", 1, kPraise}, {"merci", 1, kPraise},
    {"excelente", 1, kPraise}, {"encanta", 1, kPraise}, {"genial", 1, kPraise},
    {"perfecto", 1, kPraise}, {"gracias", 1, kPraise}, {"ótimo", 1, kPraise},
    {"adoro", 1, kPraise}, {"ottimo", 1, kPraise},
    {"happy", 1, kPraise}, {"satisfied", 1, kPraise}, {"pleased", 1, kPraise}, {"glad", 1, kPraise},
    {"compliments", 1, kPraise}, {"flattering", 1, kPraise}, {"comfortable", 1, kPraise},
    {"reliable", 1, kPraise}, {"works great", 1, kPraise}, {"works well", 1, kPraise},
    {"works perfectly", 1, kPraise}, {"convenient", 1, kPraise}, {"useful", 1, kPraise},
    {"favorite", 1, kPraise}, {"favourite", 1, kPraise}, {"gorgeous", 1, kPraise},
    {"impressed", 1, kPraise}, {"well done", 1, kPraise}, {"top notch", 1, kPraise},
    {"smooth", 1, kPraise}, {"cozy", 1, kPraise}, {"perfekt", 1, kPraise}, {"zufrieden", 1, kPraise},
    {"sehr gut", 1, kPraise}, {"prima", 1, kPraise}, {"empfehle*", 1, kPraise},
    {"empfehlenswert", 1, kPraise}, {"hilfreich", 1, kPraise}, {"praktisch", 1, kPraise},
    {"spitze", 1, kPraise}, {"satisfait*", 1, kPraise}, {"très bien", 1, kPraise},
    {"pratique", 1, kPraise}, {"efficace", 1, kPraise}, {"satisfecho*", 1, kPraise},
    {"muy bien", 1, kPraise}, {"útil", 1, kPraise}, {"recomiendo", 1, kPraise},
    {"tevreden", 1, kPraise}, {"goede", 1, kPraise}, {"goed", 1, kPraise}, {"handig", 1, kPraise},
    {"fijn", 1, kPraise}, {"geweldig", 1, kPraise}, {"uitstekend", 1, kPraise},
    {"aanrader", 1, kPraise}, {"top", 1, kPraise}, {"ottima", 1, kPraise}, {"perfetta", 1, kPraise},
    {"perfetto", 1, kPraise}, {"soddisfatt*", 1, kPraise}, {"utile", 1, kPraise},
    {"consiglio", 1, kPraise}, {"fantastic*", 1, kPraise}, {"bellissim*", 1, kPraise},
    {"benissimo", 1, kPraise}, {"ótima", 1, kPraise}, {"perfeito", 1, kPraise},
    {"recomendo", 1, kPraise}, {"muito bom", 1, kPraise}, {"satisfeit*", 1, kPraise},
    {"badhiya", 1, kPraise}, {"mast", 1, kPraise}, {"accha", 1, kPraise}, {"achha", 1, kPraise},
    {"acha", 1, kPraise}, {"zabardast", 1, kPraise}, {"shandar", 1, kPraise},
};

// Words before a praise cue that turn it round: "not great", "never good".
constexpr std::string_view kNegations[] = {"not", "never", "no", "nicht", "nie", "kein", "pas", "jamais", "nunca",
                                           "nada", "non", "não", "niet", "geen", "nooit", "mai", "nahi"};

// Concepts that the same problem is named by in several languages. Each text gets a feature
// for every concept it names, so that "Die App stürzt ab" and "the app crashes" share one.
// clang-format on
constexpr std::string_view kConceptNames[] = {
    "crash", "freeze",    "login",   "password", "charge",      "refund", "subscription",
    "sync",  "notify",    "export",  "slow",     "battery",     "update", "lost data",
    "ads",   "dark mode", "support", "search",   "translation", "praise", "expense",
};
// clang-format off
constexpr Cue kConceptCues[] = {
    {"crash*", 1, 0}, {"force clos*", 1, 0}, {"shuts down", 1, 0}, {"closes immediately", 1, 0},
    {"closes by itself", 1, 0}, {"closes itself", 1, 0}, {"keeps closing", 1, 0},
    {"kicks me out", 1, 0}, {"kicked out", 1, 0}, {"stürzt", 1, 0}, {"absturz*", 1, 0},
    {"abgestürzt", 1, 0}, {"abstürz*", 1, 0}, {"plante", 1, 0}, {"plantage*", 1, 0},
    {"planté", 1, 0}, {"se ferme", 1, 0}, {"se cierra", 1, 0}, {"se cerró", 1, 0},
    {"crashea", 1, 0}, {"trava", 1, 0}, {"si blocca", 1, 0}, {"si chiude", 1, 0},
    {"freez*", 1, 1}, {"froze*", 1, 1}, {"hangs", 1, 1}, {"friert", 1, 1}, {"eingefroren", 1, 1},
    {"hängt", 1, 1}, {"fige", 1, 1}, {"figée", 1, 1}, {"congela*", 1, 1},
    {"log* in", 1, 2}, {"login*", 1, 2}, {"sign* in", 1, 2}, {"signin", 1, 2},
    {"logged out", 1, 2}, {"anmeld*", 1, 2}, {"einlogg*", 1, 2}, {"connecter", 1, 2},
    {"connexion", 1, 2}, {"iniciar sesión", 1, 2}, {"inicio de sesión", 1, 2},
    {"accedere", 1, 2}, {"accesso", 1, 2},
    {"password*", 1, 3}, {"passwort*", 1, 3}, {"kennwort*", 1, 3}, {"mot de passe", 1, 3},
    {"contraseña*", 1, 3}, {"senha*", 1, 3},
    {"charg*", 1, 4}, {"billed", 1, 4}, {"billing", 1, 4}, {"belastet", 1, 4},
    {"abgebucht", 1, 4}, {"abbuchung*", 1, 4}, {"débité*", 1, 4}, {"prélevé*", 1, 4},
    {"facturé*", 1, 4}, {"cobr*", 1, 4}, {"addebit*", 1, 4},
    {"refund*", 1, 5}, {"money back", 1, 5}, {"erstatt*", 1, 5}, {"rückerstatt*", 1, 5},
    {"rembours*", 1, 5}, {"reembols*", 1, 5}, {"rimbors*", 1, 5},
    {"subscri*", 1, 6}, {"abo", 1, 6}, {"abonnement*", 1, 6}, {"suscrip*", 1, 6},
    {"assinatura", 1, 6}, {"abbonamento", 1, 6},
    {"sync*", 1, 7}, {"synchron*", 1, 7}, {"sincroniz*", 1, 7},
    {"notif*", 1, 8}, {"benachrichtigung*", 1, 8}, {"mitteilung*", 1, 8}, {"reminder*", 1, 8},
    {"erinnerung*", 1, 8}, {"rappel*", 1, 8}, {"recordatorio*", 1, 8}, {"notifica*", 1, 8},
    {"export*", 1, 9}, {"exportar", 1, 9}, {"exporter", 1, 9}, {"esport*", 1, 9},
    {"slow*", 1, 10}, {"lag", 1, 10}, {"laggy", 1, 10}, {"lagging", 1, 10}, {"lags", 1, 10}, {"langsam*", 1, 10}, {"lent", 1, 10}, {"lente", 1, 10},
    {"lenteur*", 1, 10}, {"lento", 1, 10}, {"lenta", 1, 10},
    {"batter*", 1, 11}, {"akku*", 1, 11}, {"batería", 1, 11}, {"bateria", 1, 11},
    {"update*", 1, 12}, {"updating", 1, 12}, {"aktualisier*", 1, 12}, {"mise à jour", 1, 12},
    {"actualizaci*", 1, 12}, {"aggiornament*", 1, 12}, {"atualizaç*", 1, 12},
    {"lost ~ data", 1, 13}, {"disappear*", 1, 13}, {"verschwunden", 1, 13},
    {"verloren", 1, 13}, {"disparu*", 1, 13}, {"perdu*", 1, 13}, {"desaparec*", 1, 13},
    {"perdí", 1, 13},
    {"ads", 1, 14}, {"advert*", 1, 14}, {"werbung", 1, 14}, {"publicité*", 1, 14},
    {"publicidad", 1, 14}, {"anuncio*", 1, 14},
    {"dark mode", 1, 15}, {"dark theme", 1, 15}, {"dunkelmodus", 1, 15},
    {"dunkler modus", 1, 15}, {"mode sombre", 1, 15}, {"modo oscuro", 1, 15},
    {"support", 1, 16}, {"customer service", 1, 16}, {"kundenservice", 1, 16},
    {"kundendienst", 1, 16}, {"soporte", 1, 16}, {"service client", 1, 16},
    {"search*", 1, 17}, {"suche", 1, 17}, {"suchen", 1, 17}, {"suchfunktion", 1, 17}, {"recherch*", 1, 17}, {"busca*", 1, 17},
    {"búsqueda", 1, 17},
    {"translat*", 1, 18}, {"übersetz*", 1, 18}, {"traduction*", 1, 18}, {"traducción", 1, 18},
    {"love*", 1, 19}, {"great", 1, 19}, {"amazing", 1, 19}, {"excellent", 1, 19},
    {"fantastic", 1, 19}, {"awesome", 1, 19}, {"liebe", 1, 19}, {"toll", 1, 19},
    {"großartig", 1, 19}, {"adore", 1, 19}, {"génial*", 1, 19},
    {"encanta", 1, 19}, {"genial", 1, 19}, {"excelente", 1, 19}, {"adoro", 1, 19},
    {"expense*", 1, 20}, {"ausgabe*", 1, 20}, {"dépense*", 1, 20}, {"gasto*", 1, 20},
    {"spesa", 1, 20}, {"spese", 1, 20}, {"despesa*", 1, 20},
};
// clang-format on

// Finds the cues of one list in a sequence of words. Cues are indexed by their first word
// (exactly, or by its prefix for a '*' word), so that a text costs one or two hash look-ups
// per word and length of prefix in the list, whatever the length of the list.
class PhraseMatcher {
  public:
    // Takes the table by reference to an array, so that its length N is deduced and cannot
    // disagree with the table. The cues are copied, but their phrases still point at the literals,
    // and so do the keys of both indexes. A table built from temporary strings would leave those
    // views dangling.
    template <size_t N>
    explicit PhraseMatcher(const Cue (&cues)[N]) : cues_(cues, cues + N) {
        // The id is the position in the table and serves as the index into both cues_ and
        // phrases_. Each round must therefore append exactly one entry to phrases_, in table
        // order.
        for (size_t id = 0; id < N; ++id) {
            // The parsed phrase: "cannot ~ log* in" becomes four parts, the word "cannot", a gap,
            // the prefix "log" and the word "in".
            std::vector<Part> parts;
            std::string_view phrase = cues[id].phrase;
            while (!phrase.empty()) {
                // For the last word this is npos, and substr(0, npos) then takes all that is left.
                const size_t space = phrase.find(' ');
                std::string_view word = phrase.substr(0, space);
                // The npos case has to be handled apart. npos + 1 wraps round to 0, so a plain
                // substr(space + 1) would give back the whole rest again and the loop would never
                // end.
                phrase =
                    space == std::string_view::npos ? std::string_view() : phrase.substr(space + 1);
                Part part;
                // A gap leaves the part's word empty; matches() tests the gap flag before it looks
                // at the word.
                if (word == "~") {
                    part.gap = true;
                } else if (word.ends_with('*')) {
                    // The star is cut off here, so that the stored word can be used directly as a
                    // hash key and in starts_with. "crash*" is kept as "crash" with the prefix
                    // flag set.
                    part.prefix = true;
                    part.word = word.substr(0, word.size() - 1);
                } else {
                    part.word = word;
                }
                parts.push_back(part);
            }
            // Only the first part decides where a cue is indexed; the later ones are checked by
            // matches() once the first has hit. This is why a phrase must not be empty, as front()
            // needs an element, and must not start with "~", which would be filed under the empty
            // word.
            const Part& first = parts.front();
            if (first.prefix) {
                by_first_prefix_[first.word].push_back(static_cast<std::uint32_t>(id));
                // Lengths are counted in bytes, not characters: "débité*" gives 8 in UTF-8, since
                // each é takes two. The look-up cuts the text's words by bytes as well, so the two
                // sides agree. Many cues share a length, and the duplicates are removed after the
                // loop.
                prefix_lengths_.push_back(first.word.size());
            } else {
                by_first_word_[first.word].push_back(static_cast<std::uint32_t>(id));
            }
            // The move empties parts and ends the use of the reference first, so the indexing
            // above has to come before it. The keys are not affected, as they view the literal and
            // not the vector.
            phrases_.push_back(std::move(parts));
        }
        // The ascending order serves two purposes: unique() removes only neighbouring duplicates,
        // and for_each_match stops at the first length that is longer than the word.
        std::sort(prefix_lengths_.begin(), prefix_lengths_.end());
        // Without this, a length shared by several cues would be looked up several times, and each
        // of those cues would be reported once per copy. Lengths 5, 3, 5 end as 3, 5.
        prefix_lengths_.erase(std::unique(prefix_lengths_.begin(), prefix_lengths_.end()),
                              prefix_lengths_.end());
    }

    // Calls found(cue, position, end) for every cue that matches at a word position; its
    // words are [position, end).
    template <class Found>
    void for_each_match(const std::vector<std::string_view>& words, Found&& found) const {
        // Tries every word as the start of a cue and goes on by one word even after a match, so
        // matches may overlap and a short cue inside a longer one is found too. The same cue is
        // reported again for each place it occurs. Callers must therefore fold the matches in a
        // way that repeats do not distort, such as a maximum, a flag or a set. With no words
        // nothing is called.
        for (size_t at = 0; at < words.size(); ++at) {
            const std::string_view word = words[at];
            // The first word is already known to match from the look-up, so the check goes on with
            // part 1 at the next word. A cue of one word has no part 1, and matches() then returns
            // at + 1 at once.
            if (const auto exact = by_first_word_.find(word); exact != by_first_word_.end()) {
                for (const std::uint32_t id : exact->second) {
                    if (const size_t end = matches(phrases_[id], 1, words, at + 1); end != kNoMatch)
                        found(cues_[id], at, end);
                }
            }
            // Several lengths can hit for the same word. With the concept list, "login" is looked
            // up as "log", which leads to "log* in" and still needs "in" as the next word, and as
            // "login", which completes "login*" by itself.
            for (const size_t length : prefix_lengths_) {
                // The lengths ascend, so none of the later ones can fit either. A length equal to
                // the word's is still tried, which is how "crash*" also matches the bare "crash".
                if (length > word.size()) break;
                // The cut is a view, so no string is built for the look-up. It may fall inside a
                // multi-byte character of the word; that does no harm, because the key is compared
                // byte by byte.
                const auto prefix = by_first_prefix_.find(word.substr(0, length));
                if (prefix == by_first_prefix_.end()) continue;
                for (const std::uint32_t id : prefix->second) {
                    // Same continuation as for an exact first word. A cue sits in just one of the
                    // two indexes, chosen by its first part, so a table entry is not reported
                    // twice for the same start.
                    if (const size_t end = matches(phrases_[id], 1, words, at + 1); end != kNoMatch)
                        found(cues_[id], at, end);
                }
            }
        }
    }

  private:
    // One step of a parsed phrase: a whole word, the start of a word, or a gap. At most one of the
    // flags is set, and with neither the word must match in full.
    struct Part {
        std::string_view word;
        bool prefix = false;
        bool gap = false;
    };
    // The largest size_t. It cannot be confused with a real result, because an end is never
    // greater than the number of words.
    static constexpr size_t kNoMatch = static_cast<size_t>(-1);

    // Where the match of parts[part...] starting at words[at] ends, or kNoMatch.
    static size_t matches(const std::vector<Part>& parts, size_t part,
                          const std::vector<std::string_view>& words, size_t at) {
        // All parts are used up, so at is the position just after the last matched word. That
        // makes the range half-open: a cue of two words found at 4 ends at 6.
        if (part == parts.size()) return at;
        const Part& wanted = parts[part];
        if (wanted.gap) {
            constexpr size_t kLongestGap = 3;
            // Tries the gap with no words first and then with one, two and three, and keeps the
            // first that lets the rest match, so the shortest fitting gap wins. For "cannot ~ log*
            // in" on "cannot even log in", skipping none fails on "even"; skipping one reaches
            // "log", then "in", and the end is 4. The bound allows at + skip to equal the number
            // of words, since the next part checks for the end of the text itself.
            for (size_t skip = 0; skip <= kLongestGap && at + skip <= words.size(); ++skip) {
                // Recursion gives the backtracking: when a later part fails after one gap length,
                // the loop goes on with the next length. A plain forward scan would give up at the
                // first "log" that is not followed by "in".
                if (const size_t end = matches(parts, part + 1, words, at + skip); end != kNoMatch)
                    return end;
            }
            // No gap of up to three words let the rest match. "cannot ~ log* in" thus does not
            // reach a "log in" that stands four words after "cannot".
            return kNoMatch;
        }
        // The text ended before the phrase did. This has to come before words[at] is read, because
        // both for_each_match and the gap loop may pass a position equal to the number of words.
        if (at >= words.size()) return kNoMatch;
        // The comparison is exact and knows nothing of letter case or accents, which is why the
        // tables list spellings such as "perdí" and "perdi" separately.
        const bool same =
            wanted.prefix ? words[at].starts_with(wanted.word) : words[at] == wanted.word;
        return same ? matches(parts, part + 1, words, at + 1) : kNoMatch;
    }

    // Runs parallel to phrases_: the id stored in the indexes selects the same cue in both. The
    // one holds what is reported, the other what is compared.
    std::vector<Cue> cues_;
    std::vector<std::vector<Part>> phrases_;
    // Cue ids by the full first word. Several cues share a key, such as those that start with
    // "cannot", and their ids stay in table order.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_first_word_;
    // Cue ids by the first word without its star. It is kept apart from the exact index because a
    // hash look-up needs the whole key; a prefix can be found only by cutting the word to a length
    // that is known to occur.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_first_prefix_;
    // The distinct byte lengths of the keys in by_first_prefix_, ascending. They limit the
    // look-ups for a word to the lengths that can hit at all.
    std::vector<size_t> prefix_lengths_;
};

// A linear search is enough for a list this short, and it runs only when a praise cue has been
// found. The word must equal an entry in full, so "nothing" does not count as "no".
bool is_negation(std::string_view word) {
    return std::find(std::begin(kNegations), std::end(kNegations), word) != std::end(kNegations);
}

}  // namespace

// Reads a text in three passes, one per list, and folds the matches into one result. The folds do
// not depend on the order of the matches, so cues can be moved within a table without changing a
// result. A text without words, or without cues, comes back with the defaults of TextSignals.
TextSignals read_signals(const std::vector<std::string_view>& words) {
    // The matchers are built on the first call, and C++ makes that initialisation safe when
    // several threads arrive together. Afterwards only the const for_each_match runs on them, so
    // calls need no lock.
    static const PhraseMatcher severity(kSeverityCues);
    static const PhraseMatcher urgency(kUrgencyCues);
    static const PhraseMatcher kinds(kKindCues);
    TextSignals signals;
    severity.for_each_match(words, [&](const Cue& cue, size_t, size_t) {
        const auto problem = static_cast<Problem>(cue.kind);
        // The greatest weight wins and brings its problem along. "cannot log in" matches "cannot"
        // with 0.5 as broken and "cannot ~ log* in" with 0.85 as login, so login is kept. At equal
        // weights the greater Problem value wins, which makes the order of the enumerators a
        // ranking: reordering them changes the outcome of ties. Comparing the floats for equality
        // works because both sides come unchanged from the table.
        if (cue.weight > signals.severity ||
            (cue.weight == signals.severity && problem > signals.problem)) {
            signals.severity = cue.weight;
            signals.problem = problem;
        }
    });
    urgency.for_each_match(words, [&](const Cue& cue, size_t, size_t) {
        // The maximum and not a sum, so the value stays within the table's 0..1 however many cues
        // a text has. "still broken since the last update" matches "still" with 0.75, "since" with
        // 0.5 and "since the ~ update" with 0.8, and ends at 0.8.
        signals.urgency = std::max(signals.urgency, cue.weight);
    });
    kinds.for_each_match(words, [&](const Cue& cue, size_t at, size_t) {
        // The flags are only ever set, never cleared, so one matching cue is enough and a later
        // one cannot undo it. The default branch stands for kPraise, the one class left; a new
        // CueClass without its own case would be counted as praise.
        switch (cue.kind) {
            case kSuggestion:
                signals.suggestion = true;
                break;
            case kRequest:
                signals.request = true;
                break;
            default: {
                // Looks at the two words before the cue, so that one word may stand between: in
                // "not very good" the cue is at 2, "very" is no negation, but "not" at 0 is. A
                // negation three words back is out of reach. The tests on at come first because at
                // - 1 and at - 2 are unsigned and would wrap round at the start of a text.
                const bool negated = (at >= 1 && is_negation(words[at - 1])) ||
                                     (at >= 2 && is_negation(words[at - 2]));
                // A negated cue just does not count; it does not rule out praise found elsewhere
                // in the text. "not great but useful" is still praise, through "useful".
                if (!negated) signals.praise = true;
                break;
            }
        }
    });
    return signals;
}

// Gives the concepts a text names as positions in kConceptNames, ascending and without repeats.
// How often a concept is named is lost on purpose of the set: two texts that name the same
// concepts in different languages give equal results. It is empty when no cue matches.
std::vector<std::uint16_t> read_concepts(const std::vector<std::string_view>& words) {
    static const PhraseMatcher concepts(kConceptCues);
    std::vector<std::uint16_t> found;
    concepts.for_each_match(words,
                            [&](const Cue& cue, size_t, size_t) { found.push_back(cue.kind); });
    // Matches arrive in text order and often repeat: a word such as "synchronisieren" hits both
    // "sync*" and "synchron*", which are both concept 7. "sync crash crash" yields 7, 0, 0 and
    // leaves as 0, 7. The sort has to come first, since unique() removes only neighbours.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Gives one byte for each word, at the same position, with a bit for each sort of cue that covers
// the word. Callers can therefore index the result like the words themselves; an empty text gives
// an empty result.
std::vector<std::uint8_t> cue_marks(const std::vector<std::string_view>& words) {
    // These are separate from the matchers of read_signals, since a static belongs to its
    // function. They are built from the same tables, so a changed cue takes effect in both places.
    static const PhraseMatcher severity(kSeverityCues);
    static const PhraseMatcher kinds(kKindCues);
    std::vector<std::uint8_t> marks(words.size(), 0);
    // Sets a bit on the words of [from, to). The bits are or-ed in, so a word covered by several
    // cues keeps all its marks and the order of the passes does not matter.
    const auto mark = [&](size_t from, size_t to, std::uint8_t bit) {
        for (size_t k = from; k < to && k < marks.size(); ++k) marks[k] |= bit;
    };
    // The range runs from the first to the last word of the cue and includes the words that filled
    // a gap: in "cannot even log in" all four words are marked, "even" as well. Weight and problem
    // play no part here.
    severity.for_each_match(words,
                            [&](const Cue&, size_t at, size_t end) { mark(at, end, kProblemCue); });
    kinds.for_each_match(words, [&](const Cue& cue, size_t at, size_t end) {
        // Request cues come from the same list but get no bit, so a lone "please" stays unmarked.
        // In "please add", both words are marked, through the suggestion cue.
        if (cue.kind == kSuggestion) mark(at, end, kWishCue);
        // Checks the one word directly before the cue, where read_signals checks two: "not great"
        // leaves "great" unmarked. The test on at keeps the index from wrapping at the first word.
        if (cue.kind == kPraise && !(at >= 1 && is_negation(words[at - 1])))
            mark(at, end, kPraiseCue);
    });
    return marks;
}

// The position of a name is the concept index that read_concepts returns and that kConceptCues
// stores as a plain number, so 0 is "crash" and 20 is "expense". A new name belongs at the end;
// one put in between would shift the meaning of the numbers after it. The vector is built once and
// lives until the program ends, so the reference can be kept.
const std::vector<std::string_view>& concept_names() {
    static const std::vector<std::string_view> names(std::begin(kConceptNames),
                                                     std::end(kConceptNames));
    return names;
}

}  // namespace vextora::local
