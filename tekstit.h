// The program's texts, in CP850 as the files hold them (ä is \x84, ö is
// \x94): the screen layer and the console convert them at the terminal's
// edge. Each is named by what it says.
#pragma once

namespace teksti {

// ---- The console, before the form and after it ------------------------------

inline constexpr char kKaytto[] = "K\x84ytt\x94: kurvio <veikkaustiedosto>\n";
// What --help prints after the usage line.
inline constexpr char kOhje[] =
    "Veikkaa kilpailun kuusi ensimm\x84ist\x84 sijaa (kuljettajat 1-26) ja n\x84" "e pisteet.\n"
    "Veikkaustiedosto on valinnainen; ilman sit\x84 se on veikkaus.txt.\n"
    "\n"
    "N\x84pp\x84imet:\n"
    "  numerot             kuljettajan numero kentt\x84\x84n\n"
    "  nuolet, Enter       kent\x84st\x84 toiseen\n"
    "  askelpalautin, Del  viimeinen numero pois\n"
    "  Esc                 tarkista, talleta ja poistu\n"
    "  Alt-X               poistu tallettamatta\n"
    "\n"
    "Tiedostot nykyisess\x84 hakemistossa:\n"
    "  kurvio.cfg          veikkaajan nimi\n"
    "  veikkaus.txt        veikkaus, ellei muuta tiedostoa anneta\n"
    "\n"
    "Viivalla alkava nimi on tiedosto: kurvio -h avaa tiedoston -h, kuten ./-h.\n"
    "Tiedosto nimelt\x84 --help tai --version polun kanssa: kurvio ./--help\n"
    "\n"
    "  kurvio --version    ohjelman versio\n"
    "  man kurvio          koko ohje\n"
    "\n"
    "Paluuarvo on aina 0, my\x94s virheen j\x84lkeen.\n";
inline constexpr char kLukuvirhe[] =
    "Virhe veikkaustiedoston luvussa, tarkista tai poista tiedosto '%s'.\n";
inline constexpr char kNimiKysymys[] = "Veikkaajan etu- ja sukunimi: ";
inline constexpr char kNimitiedostoVirhe[] = "Nimitiedoston kurvio.cfg avaaminen ep\x84onnistui.\n";
inline constexpr char kEiPaatetta[] = "Kurvio tarvitsee p\x84\x84tteen.\n";
inline constexpr char kEiKohdistinta[] = "P\x84\x84te ei osaa siirt\x84\x84 kohdistinta.\n";
// Shown, too, instead of the form while the screen is smaller than it.
inline constexpr char kLiianPieni[] = "Vaadittu n\x84yt\x94n minimikoko on 40*20 merkki\x84";
inline constexpr char kIkkunaVirhe[] = "Ikkunan luominen ep\x84onnistui.\n";
// The closing line, from the screen's second row.
inline constexpr char kTalletettu[] = "Veikkaus kirjoitettu tiedostoon '%s'.\n";
inline constexpr char kEiTalletettu[] = "Veikkausta ei talletettu\n";

// The prediction file when the command line names none.
inline constexpr char kOletustiedosto[] = "veikkaus.txt";

// ---- The form -----------------------------------------------------------------

inline constexpr char kOtsikko[] = "Kurvio '96";
inline constexpr char kVeikkaaja[] = "Veikkaaja:";
inline constexpr char kEscOhje[] = "Esc  Talleta ja poistu ";
inline constexpr char kAltXOhje[] = "Alt-X  Poistu tallettamatta";

// The messages of Esc on the message line. The two file messages show the
// file's name in place of their "%s".
inline constexpr char kSijojaPuuttuu[] = "Kaikkia sijoja ei ole veikattu";
inline constexpr char kKuljettajaToistuu[] = "Sama kuljettaja useammilla sijoilla";
inline constexpr char kAvausEpaonnistui[] = "Tiedoston '%s' avaaminen ep\x84onnistui";
inline constexpr char kKirjoitusEpaonnistui[] = "Tiedoston '%s' kirjoittaminen ep\x84onnistui";

}  // namespace teksti
