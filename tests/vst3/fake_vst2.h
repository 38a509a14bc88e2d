#pragma once
// A fake VST 2 instrument library for the VST 3 wrapper's tests (built as fake_vst2.so). What it
// does is set by the environment variable TW_FAKE_VST2 when VSTPluginMain runs, a comma-separated
// list of key=value: params=N (default 3), synth=0|1 (1), midi=0|1 (1), decline=0|1 (0),
// longnames=0|1 (1), display=0|1 (1), chunk=TEXT (default "fake-chunk"; "none" for no chunk),
// rect=0|1 (1), editor=0|1 (0: the editor flag), vendor=TEXT, product=TEXT and shortname=TEXT (the
// answers to effGetVendorString, effGetProductString and effVendorSpecific 0x6000; unanswered when
// not given), grow=N (0: every chunk request after the first makes the state N bytes longer),
// right=LEVEL (0.25: the right channel's output; the left one is always 0.25), editorfd=N (the
// editor's event descriptor the instance reports; none when not given), accept=0|1 (1: 0 makes
// effSetChunk answer 0, a refused state). Every call is recorded in the library's log, reached with dlsym "fakeVst2Log".

#include "sdk/vst2/abi.h"

#include <string>
#include <vector>

struct FakeCall {
    int instance; // serial number of the instance, from 1
    int opcode; // dispatcher opcode; -1 setParameter, -2 processReplacing
    int index;
    long long value;
    float opt;
    std::string text; // names, capability texts, chunk bytes
};

struct FakeVst2Log {
    int libraryLoads = 0; // static initialisations of this copy of the library
    int instancesCreated = 0;
    int instancesClosed = 0;
    std::string hostProduct; // what audioMasterGetProductString gave at creation
    std::string originalLibrary; // what the loader passed to tinewoodOriginalLibrary
    std::vector<FakeCall> calls;
    std::vector<vst2::VstMidiEvent> events; // every MIDI event delivered, in order
    bool lastInputsNull = false;
    float* lastInputs[2] = {}; // the input channels of the last processReplacing

    int count(int opcode) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.opcode == opcode;
        return n;
    }
};

using FakeVst2LogFunction = FakeVst2Log* (*)();
