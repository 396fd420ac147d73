#pragma once

// The four windows of the program, each created once at start-up and kept until the end.

class TListaClienti;
class TDatiTitolare;
class TDatiDichiarazione;
class TInserimentoData;

struct Forms {
    TListaClienti* ListaClienti = nullptr;
    TDatiTitolare* DatiTitolare = nullptr;
    TDatiDichiarazione* DatiDichiarazione = nullptr;
    TInserimentoData* InserimentoData = nullptr;
};
