/*
 * Holds the enciphered literals as constant strings of letters "a".."p", two letters per byte, so
 * each plain text is half as long as its stored form. The cipher feeds each plain byte back into
 * the key, so two stored texts share a leading run of letters exactly when their plain texts share
 * the matching leading bytes. Several texts here share such runs.
 */
#pragma once
// Texts the program keeps enciphered (see cipher.h); each is deciphered with
// DecipherText at the moment of use and named here by its role.

namespace tarvolen::core::exchange::enciphered {

constexpr const char* kMethodPost = "fgkkjmbk";
constexpr const char* kFixedHeader1 = "fomegbiegehipanomocedcdlob";
constexpr const char* kFixedHeader2 = "efgmlcpllhibhfdpmhhcbamj";
// Shares its first 24 letters with kFixedHeader2Logout, so the two plain values begin with the
// same 12 bytes.
constexpr const char* kFixedHeader2Account = "ghdeggmkhggdhlmkeccbkepeghbkokod";
constexpr const char* kFixedHeader2Logout =
    "ghdeggmkhggdhlmkeccbkepehfikjnkmaggaoimpklobomfjehkhmjeeiijoeecmda";
// Shares its first 7 letters with kFixedHeader1, so the two plain names share their first 3 bytes.
constexpr const char* kTokenHeader = "fomegbibobemjpafkhhndeoakeodbpbe";
// The first 100 letters match kBodyVendorClientId, so the two request bodies share their first 50
// bytes and differ only after them.
constexpr const char* kBodyAccountDetails =
    "hnnompfehmoangfbhialcpgpobjmlephggedidndopjccheeoibpmfhnkmdejnhdnhnaoknpdnegmefibadcklccdgncdmcmaocfilhl"
    "fapalaigdmffcncenepmcooopoihhagknajobfoiimcc";
constexpr const char* kBodyVendorClientId =
    "hnnompfehmoangfbhialcpgpobjmlephggedidndopjccheeoibpmfhnkmdejnhdnhnaoknpdnegmefibadcklccdgncdmcmaocfjmdm"
    "nkcblhiimkepdjmklajegdjfkgpakfkajomepldknbgb";
constexpr const char* kLabelAccountDetails = "fepknknnenjknnaolbmmeciojmmcjdlnbjai";
constexpr const char* kLabelVendorClientId = "gbegaohinpbddodopfgdbminoicfaejapa";
constexpr const char* kLabelLogout = "gknaieafejeklkjlbahobngdnp";
constexpr const char* kErrorMarker = "ehgkpjidnjjbkndflbdojeacnnjkbfddjmledmokno";
// Begins with all of kLabelAccountDetails: the success log line starts with the request label's
// text.
constexpr const char* kLineAccountDetailsOk = "fepknknnenjknnaolbmmeciojmmcjdlnbjaidkfoajhhhgkflcbm";
constexpr const char* kLineVendorIdMissing =
    "edojhedaaopdgfdbjibiijncjdpblidloefjdbodkedndllnkgknffednapfdjmdmiiplknegihmaoaijmoklahmcjbcmnflkmcgehmk"
    "cbmloknhkikacaooofmebaeh";
// Begins with all of kLabelVendorClientId, in the same way as the account-details line.
constexpr const char* kLineVendorIdOk = "gbegaohinpbddodopfgdbminoicfaejapagpneocodbolfjplp";
// The three login lines share their first 31 letters, so their plain texts share the first 15
// bytes.
constexpr const char* kLineLoginStart = "edmdpofgolljepiehmmmgpjbllcgfmmjhfbchkebmjboejkdpfogglodeokphejl";
constexpr const char* kLineLoginCancel = "edmdpofgolljepiehmmmgpjbllcgfmmkkmbebiphamlpnmbdjohlhocjpceb";
constexpr const char* kLineLoginOk =
    "edmdpofgolljepiehmmmgpjbllcgfmmiffcdimgledlonhhgkcihfgnjpipkhjkednffakgjle";
constexpr const char* kStatementLoginErrorReset =
    "hdioahgeniohllcaghkocoedmcljmipinfhmihdnbbejeafncnpbgdpbjaegichoaimomeffoapfkhmmmlejgimkmmebijmalccaelkc"
    "cgcdfombnongdk";
// The nine trace texts share their first 24 letters, so they share their first 12 plain bytes.
constexpr const char* kTrace1 = "gablbmmhgmgjaogppifjbfdjlkbpdboheghjkgbffdmejomlkl";
constexpr const char* kTrace2 = "gablbmmhgmgjaogppifjbfdjkelpipkcjeoapfpiehcnhkedpkjonf";
constexpr const char* kTrace3 = "gablbmmhgmgjaogppifjbfdjkfgjbghjabahkgjbbnpnlcmggpbdfhkiob";
constexpr const char* kTrace4 = "gablbmmhgmgjaogppifjbfdjkcibmpfdbeiabmbfpdkcbhpdpk";
constexpr const char* kTrace5 = "gablbmmhgmgjaogppifjbfdjkgaindobhekmjjhelfoflmlfhhbhpkkaidgpacmcmg";
constexpr const char* kTrace6 = "gablbmmhgmgjaogppifjbfdjkgaindobhekmijondd";
constexpr const char* kTrace7 = "gablbmmhgmgjaogppifjbfdjlipefdiijfgongon";
constexpr const char* kTrace8 = "gablbmmhgmgjaogppifjbfdjkfgjbghjabahkgjbabjodbcemblghn";
constexpr const char* kTrace9 = "gablbmmhgmgjaogppifjbfdjkfgjamdnmnbfie";

}  // namespace tarvolen::core::exchange::enciphered
