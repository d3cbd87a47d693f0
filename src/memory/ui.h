// The records in which memory content reaches the page: UiNode, UiSource, UiEdge and UiGraph,
// converted from the engine's records.
#pragma once

#include "core/json.h"
#include "memory/models.h"

namespace memory {

// A search hit as a UiNode.
Json ui_node(const memory::SearchResult& hit);
// A note as a UiNode.
Json note_node(const memory::MemoryNote& note);
// A graph as a UiGraph, nodes and edges in their order.
Json ui_graph(const memory::KnowledgeGraph& graph);

} // namespace memory
