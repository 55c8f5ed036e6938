// IP protocol names and the traffic list: one row per conversation (source,
// destination, ports, protocol) with its byte counts, found, added, updated and
// aged by the capture engine.
#pragma once

#include "capture/flow_index.h"
#include "capture/flow_key.h"
#include "capture/fragment_table.h"
#include "platform/base/win_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Names of the 256 IP protocols; slots 101..255 are filled by CTrafficList's
// constructor with "unknown (N)".
extern char g_szProtoNames[256][20];

struct FLOW_RECORD {
    FLOW_KEY key;
    kv::DWORD dwLastSeen;    // tick count of the last datagram
    kv::DWORD dwFirstSeen;   // tick count when the row was made
    kv::DWORD dwBytes;       // sum of the datagrams' IP total lengths
    kv::DWORD dwBytesAtTick; // dwBytes at the previous tick
};
// Two records to a cache line: a datagram's update touches one line.
static_assert(sizeof(FLOW_RECORD) == 32);

class CTrafficList {
public:
    CTrafficList();
    virtual ~CTrafficList();

    CTrafficList(const CTrafficList&) = delete;
    CTrafficList& operator=(const CTrafficList&) = delete;

    // Index of the first row whose key equals m_Key, or -1. Constant time.
    int FindFlow() const;
    // Appends a row for m_Key with the datagram's total length.
    void AddFlow(kv::DWORD length);
    // Adds length to the row's bytes and marks it seen now.
    void UpdateFlow(int row, kv::DWORD length);
    // Drops every row.
    void ClearFlows();
    // Drops the rows of one protocol.
    void RemoveProtocol(kv::BYTE protocol);
    // The tick pass: drops rows idle longer than the idle timeout, writes the
    // per-tick bytes and the average rate of the others.
    void AgeFlows();

    int GetFlowCount() const { return static_cast<int>(m_rows.size()); }
    const FLOW_RECORD* GetFlow(int row) const;

    // The tick source; the system tick count unless a test sets another.
    void SetTickSource(kv::DWORD (*tick)()) { m_pfnTick = tick; }

    // The capture engine's and packet log's operations on this list; defined
    // with the engine. pIp points at an IPv4 header with cbCaptured bytes
    // available from it; expectedId is what PrefetchFlow returned for its
    // key, or -1.
    void ProcessPacket(const kv::BYTE* pIp, kv::DWORD cbCaptured, int expectedId = -1);
    static kv::DWORD GetHeaderSize(kv::BYTE protocol);
    // The text of a port (network byte order) of protocol as the view shows
    // it: the service's name, or the number written into buffer (room for
    // 11 bytes).
    static const char* PortText(kv::WORD portNet, kv::BYTE protocol, char* buffer);
    // The key of the datagram at pIp (24 bytes readable), as ProcessPacket
    // takes it.
    static FLOW_KEY KeyOfDatagram(const kv::BYTE* pIp);
    // A hint for a datagram to be processed soon, so that processing it waits
    // less on memory: starts loading its key's index entry, or with row set,
    // the record that the entry names and, where the view shows the byte
    // column, its line in the view. hash is CFlowIndex::Hash of the
    // datagram's key. With row set, returns the id whose record it loads
    // (-1 for none), which ProcessPacket takes to skip the index when that
    // record still holds the datagram's key.
    int PrefetchFlow(std::size_t hash, bool row) const;
    void CheckLogSize();
    void WriteLogHeader(const kv::BYTE* pIp, std::FILE* pFile);
    void DumpRaw(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile);
    void DumpHex(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile);
    void DumpHexText(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile);

    FLOW_KEY m_Key{};     // key of the datagram being processed
    char m_szText[300]{}; // status line and numbers written into the view

private:
    // The records live in blocks that never move while the list exists, so
    // that the view's pointers to them stay valid; a record is named by its
    // id, its place in the blocks. Ids of removed rows are used again.
    static constexpr std::size_t kBlockRecords = 2048;
    struct alignas(64) RecordBlock {
        FLOW_RECORD records[kBlockRecords];
    };

    FLOW_RECORD& Record(int id) const {
        const auto i = static_cast<std::size_t>(id);
        return m_blocks[i / kBlockRecords]->records[i % kBlockRecords];
    }
    // The id of m_Key's record, or -1. A live record expectedId whose key is
    // m_Key is that record when no two rows share a key, without a look-up.
    int FindRecord(int expectedId = -1) const;
    bool IsLive(int id) const {
        const auto i = static_cast<std::size_t>(id);
        return i / 64 < m_liveIds.size() && (m_liveIds[i / 64] >> (i % 64) & 1u);
    }
    void SetLive(int id, bool live);
    // An id for a new record; allocates a block when every id is in use.
    int NewRecord();
    // Adds length to the record's bytes, marks it seen now and shows the bytes.
    void CountDatagram(int id, kv::DWORD length);
    void SetPortText(int row, int column, kv::WORD portNet);
    void SetNumber(int row, int column, kv::DWORD value);
    // Moves the kept rows up over the removed ones, in order, keeping the key
    // index and the view in step; remove(record) says which rows go, keep(row,
    // record) runs on the others at their index in the view.
    template <typename Remove, typename Keep> void Compact(Remove remove, Keep keep);

    std::vector<std::unique_ptr<RecordBlock>> m_blocks;
    int m_nextId = 0;           // ids from here on have never been used
    std::vector<int> m_freeIds; // ids below m_nextId that no row holds
    std::vector<int> m_rows;    // the record id of each row, in the view's order
    std::vector<int> m_rowOfId; // the row of each id that a row holds
    // A bit per id, set while a row holds it: small enough to stay in the
    // cache beside the records.
    std::vector<std::uint64_t> m_liveIds;
    // Key -> id of the record of the first row with that key.
    CFlowIndex m_index;
    // Set once AddFlow has added a row for a key that another row has; the
    // ageing pass then re-indexes a key whose first row went.
    bool m_bDuplicateKeys = false;
    // Ports of fragmented datagrams, for their later fragments; aged with the rows.
    CFragmentTable m_fragments;
    kv::DWORD (*m_pfnTick)();
};

// The program's traffic list (capture/capture_globals.cpp).
extern CTrafficList g_TrafficList;
