// expr/lists.cpp: function lists and value lists
// Owns:     the entries of both kinds of list and their name copies
// Not here: the built-in functions and constants (builtins.cpp)
//
// Both lists are plain binary search trees ordered by strcmp and never
// rebalanced. Entries are allocated one by one and never moved, so a value's
// address stays valid while its list lives.

#include "expr/expr_internal.h"

#include <cstdlib>
#include <cstring>

// ---- types ----

namespace {

struct FunctionEntry {
    char* name;
    ExpressionFunction function;
    int minArgs, maxArgs, minRefs, maxRefs;
    FunctionEntry* left;
    FunctionEntry* right;
};

struct ValueEntry {
    char* name;
    double value;
    ValueEntry* left;
    ValueEntry* right;
};

}  // namespace

struct FunctionList {
    FunctionEntry* root;
};

struct ValueList {
    ValueEntry* root;
};

// ---- static helpers ----

namespace {

char* copyName(const char* name) {
    size_t n = strlen(name) + 1;
    char* copy = (char*)malloc(n);
    if (copy) memcpy(copy, name, n);
    return copy;
}

// The link that holds the entry of that name, or the empty link where it
// would go. Iterative: an unbalanced tree may be deep.
template <class Entry>
Entry** findLink(Entry** link, const char* name) {
    while (*link) {
        int c = strcmp(name, (*link)->name);
        if (c == 0) break;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    return link;
}

// Frees a whole tree without recursion: rotate left children up until the
// root has none, then free it and go right.
template <class Entry>
void freeTree(Entry* node) {
    while (node) {
        if (node->left) {
            Entry* l = node->left;
            node->left = l->right;
            l->right = node;
            node = l;
        } else {
            Entry* next = node->right;
            free(node->name);
            free(node);
            node = next;
        }
    }
}

void orderBounds(int& lo, int& hi) {
    if (lo >= 0 && hi >= 0 && lo > hi) {
        int t = lo;
        lo = hi;
        hi = t;
    }
}

}  // namespace

bool isValidName(const char* name) {
    if (!name) return false;
    unsigned char c = (unsigned char)name[0];
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    for (const char* p = name + 1; *p; p++) {
        c = (unsigned char)*p;
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// ---- public: function lists ----

int createFunctionList(FunctionList** list) {
    if (!list) return EXPR_MISSING_ARGUMENT;
    *list = (FunctionList*)calloc(1, sizeof(FunctionList));
    return *list ? EXPR_OK : EXPR_NO_MEMORY;
}

int addFunction(FunctionList* list, ExpressionFunction function, const char* name, int minArgs,
                int maxArgs, int minRefs, int maxRefs) {
    if (!list) return EXPR_MISSING_ARGUMENT;
    if (!isValidName(name)) return EXPR_NO_MEMORY;
    orderBounds(minArgs, maxArgs);
    orderBounds(minRefs, maxRefs);
    FunctionEntry** link = findLink(&list->root, name);
    FunctionEntry* e = *link;
    if (!e) {
        e = (FunctionEntry*)calloc(1, sizeof(FunctionEntry));
        if (!e) return EXPR_NO_MEMORY;
        e->name = copyName(name);
        if (!e->name) {
            free(e);
            return EXPR_NO_MEMORY;
        }
        *link = e;
    }
    e->function = function;
    e->minArgs = minArgs;
    e->maxArgs = maxArgs;
    e->minRefs = minRefs;
    e->maxRefs = maxRefs;
    return EXPR_OK;
}

int findFunction(const FunctionList* list, const char* name, ExpressionFunction* function,
                 int* minArgs, int* maxArgs, int* minRefs, int* maxRefs) {
    if (!list) return EXPR_MISSING_ARGUMENT;
    if (!name || !name[0]) return EXPR_NOT_FOUND;
    FunctionEntry* const* link = findLink(const_cast<FunctionEntry**>(&list->root), name);
    const FunctionEntry* e = *link;
    if (!e) return EXPR_NOT_FOUND;
    if (function) *function = e->function;
    if (minArgs) *minArgs = e->minArgs;
    if (maxArgs) *maxArgs = e->maxArgs;
    if (minRefs) *minRefs = e->minRefs;
    if (maxRefs) *maxRefs = e->maxRefs;
    return EXPR_OK;
}

void freeFunctionList(FunctionList* list) {
    if (!list) return;
    freeTree(list->root);
    free(list);
}

// ---- public: value lists ----

int createValueList(ValueList** list) {
    if (!list) return EXPR_MISSING_ARGUMENT;
    *list = (ValueList*)calloc(1, sizeof(ValueList));
    return *list ? EXPR_OK : EXPR_NO_MEMORY;
}

int setValue(ValueList* list, const char* name, double value) {
    if (!list) return EXPR_MISSING_ARGUMENT;
    if (!isValidName(name)) return EXPR_NO_MEMORY;
    ValueEntry** link = findLink(&list->root, name);
    if (!*link) {
        ValueEntry* e = (ValueEntry*)calloc(1, sizeof(ValueEntry));
        if (!e) return EXPR_NO_MEMORY;
        e->name = copyName(name);
        if (!e->name) {
            free(e);
            return EXPR_NO_MEMORY;
        }
        *link = e;
    }
    (*link)->value = value;
    return EXPR_OK;
}

int getValue(const ValueList* list, const char* name, double* value) {
    if (!list || !value) return EXPR_MISSING_ARGUMENT;
    if (!name || !name[0]) return EXPR_NOT_FOUND;
    ValueEntry* e = *findLink(const_cast<ValueEntry**>(&list->root), name);
    if (!e) return EXPR_NOT_FOUND;
    *value = e->value;
    return EXPR_OK;
}

int getValueAddress(ValueList* list, const char* name, double** address) {
    if (!address) return EXPR_MISSING_ARGUMENT;
    *address = nullptr;
    if (!list) return EXPR_MISSING_ARGUMENT;
    if (!name || !name[0]) return EXPR_NOT_FOUND;
    ValueEntry* e = *findLink(&list->root, name);
    if (!e) return EXPR_NOT_FOUND;
    *address = &e->value;
    return EXPR_OK;
}

void forEachValue(const ValueList* list, ValueVisitor visit, void* user) {
    if (!list || !visit) return;
    // In-order walk with a stack of our own: an unbalanced tree may be as
    // deep as it has entries.
    const ValueEntry** stack = nullptr;
    size_t depth = 0, room = 0;
    const ValueEntry* node = list->root;
    while (node || depth) {
        while (node) {
            if (depth == room) {
                size_t more = room ? room * 2 : 32;
                const ValueEntry** grown = (const ValueEntry**)realloc(stack, more * sizeof *stack);
                if (!grown) {
                    free(stack);
                    return;
                }
                stack = grown;
                room = more;
            }
            stack[depth++] = node;
            node = node->left;
        }
        node = stack[--depth];
        visit(node->name, node->value, user);
        node = node->right;
    }
    free(stack);
}

void freeValueList(ValueList* list) {
    if (!list) return;
    freeTree(list->root);
    free(list);
}
