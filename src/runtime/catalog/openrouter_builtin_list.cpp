// The copy of OpenRouter's public model listing the program carries: the
// catalogue's "openrouter" models until the first live list replaces them.
// Kept in the listing's own shape, so one reader serves both; a newer copy
// may be dropped in whole.

#include "runtime/catalog/openrouter_models.h"

namespace corvexa::runtime::catalog {

namespace {

// Prices are decimal strings in dollars per token, so "0.000015" means 15 dollars per million. The
// entries hold cases a reader must handle: ids ending in ":free" have "0" for both prices,
// "openrouter/auto" has "-1", which is no real price, and "max_completion_tokens" is null for many
// models. Some entries leave "tools" out of "supported_parameters", and image input shows in
// "input_modalities". The raw string needs no escaping but ends at the first )json" sequence, so
// that text must not occur inside the data.
constexpr std::string_view kBuiltinListing = R"json({
 "data": [
  {
   "id": "anthropic/claude-opus-4",
   "name": "Anthropic: Claude Opus 4",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000015",
    "completion": "0.000075"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 32000,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "anthropic/claude-sonnet-4",
   "name": "Anthropic: Claude Sonnet 4",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000003",
    "completion": "0.000015"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 64000,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "anthropic/claude-3.7-sonnet",
   "name": "Anthropic: Claude 3.7 Sonnet",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000003",
    "completion": "0.000015"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 64000,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "anthropic/claude-3.5-haiku",
   "name": "Anthropic: Claude 3.5 Haiku",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000008",
    "completion": "0.000004"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 8192,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "openai/gpt-4.1",
   "name": "OpenAI: GPT-4.1",
   "context_length": 1047576,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000002",
    "completion": "0.000008"
   },
   "top_provider": {
    "context_length": 1047576,
    "max_completion_tokens": 32768,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "openai/gpt-4.1-mini",
   "name": "OpenAI: GPT-4.1 Mini",
   "context_length": 1047576,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000004",
    "completion": "0.0000016"
   },
   "top_provider": {
    "context_length": 1047576,
    "max_completion_tokens": 32768,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "openai/gpt-4o",
   "name": "OpenAI: GPT-4o",
   "context_length": 128000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000025",
    "completion": "0.00001"
   },
   "top_provider": {
    "context_length": 128000,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "openai/gpt-4o-mini",
   "name": "OpenAI: GPT-4o-mini",
   "context_length": 128000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000015",
    "completion": "0.0000006"
   },
   "top_provider": {
    "context_length": 128000,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "openai/o3",
   "name": "OpenAI: o3",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000002",
    "completion": "0.000008"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 100000,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "openai/o4-mini",
   "name": "OpenAI: o4 Mini",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000011",
    "completion": "0.0000044"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": 100000,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "openai/gpt-oss-120b",
   "name": "OpenAI: gpt-oss-120b",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000009",
    "completion": "0.00000045"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": 32768,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "openai/gpt-oss-20b:free",
   "name": "OpenAI: gpt-oss-20b (free)",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": 32768,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "google/gemini-2.5-pro",
   "name": "Google: Gemini 2.5 Pro",
   "context_length": 1048576,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000125",
    "completion": "0.00001"
   },
   "top_provider": {
    "context_length": 1048576,
    "max_completion_tokens": 65536,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "google/gemini-2.5-flash",
   "name": "Google: Gemini 2.5 Flash",
   "context_length": 1048576,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000003",
    "completion": "0.0000025"
   },
   "top_provider": {
    "context_length": 1048576,
    "max_completion_tokens": 65535,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "google/gemma-3-27b-it",
   "name": "Google: Gemma 3 27B",
   "context_length": 131072,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000009",
    "completion": "0.00000017"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "temperature",
    "top_p",
    "max_tokens",
    "stop"
   ]
  },
  {
   "id": "google/gemma-3-27b-it:free",
   "name": "Google: Gemma 3 27B (free)",
   "context_length": 96000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 96000,
    "max_completion_tokens": 8192,
    "is_moderated": false
   },
   "supported_parameters": [
    "temperature",
    "top_p",
    "max_tokens",
    "stop"
   ]
  },
  {
   "id": "meta-llama/llama-4-maverick",
   "name": "Meta: Llama 4 Maverick",
   "context_length": 1048576,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000015",
    "completion": "0.0000006"
   },
   "top_provider": {
    "context_length": 1048576,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "meta-llama/llama-3.3-70b-instruct",
   "name": "Meta: Llama 3.3 70B Instruct",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000013",
    "completion": "0.0000004"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "meta-llama/llama-3.3-70b-instruct:free",
   "name": "Meta: Llama 3.3 70B Instruct (free)",
   "context_length": 65536,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 65536,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "meta-llama/llama-3.1-8b-instruct",
   "name": "Meta: Llama 3.1 8B Instruct",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000002",
    "completion": "0.00000003"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "mistralai/mistral-large-2411",
   "name": "Mistral Large 2411",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000002",
    "completion": "0.000006"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "mistralai/mistral-small-3.2-24b-instruct",
   "name": "Mistral: Mistral Small 3.2 24B",
   "context_length": 131072,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000005",
    "completion": "0.0000001"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "mistralai/mistral-small-3.2-24b-instruct:free",
   "name": "Mistral: Mistral Small 3.2 24B (free)",
   "context_length": 96000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 96000,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "mistralai/mistral-nemo",
   "name": "Mistral: Mistral Nemo",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000002",
    "completion": "0.00000004"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "deepseek/deepseek-chat-v3-0324",
   "name": "DeepSeek: DeepSeek V3 0324",
   "context_length": 163840,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000025",
    "completion": "0.00000085"
   },
   "top_provider": {
    "context_length": 163840,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "deepseek/deepseek-r1-0528",
   "name": "DeepSeek: R1 0528",
   "context_length": 163840,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000005",
    "completion": "0.00000215"
   },
   "top_provider": {
    "context_length": 163840,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "deepseek/deepseek-r1-0528:free",
   "name": "DeepSeek: R1 0528 (free)",
   "context_length": 163840,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 163840,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "temperature",
    "top_p",
    "max_tokens",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "qwen/qwen3-235b-a22b",
   "name": "Qwen: Qwen3 235B A22B",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000013",
    "completion": "0.0000006"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "qwen/qwen3-30b-a3b",
   "name": "Qwen: Qwen3 30B A3B",
   "context_length": 40960,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000008",
    "completion": "0.00000029"
   },
   "top_provider": {
    "context_length": 40960,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "qwen/qwen3-30b-a3b:free",
   "name": "Qwen: Qwen3 30B A3B (free)",
   "context_length": 40960,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 40960,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "temperature",
    "top_p",
    "max_tokens",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "qwen/qwen3-coder:free",
   "name": "Qwen: Qwen3 Coder 480B A35B (free)",
   "context_length": 262144,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 262144,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "qwen/qwen-2.5-72b-instruct",
   "name": "Qwen2.5 72B Instruct",
   "context_length": 32768,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000012",
    "completion": "0.00000039"
   },
   "top_provider": {
    "context_length": 32768,
    "max_completion_tokens": 16384,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "x-ai/grok-4",
   "name": "xAI: Grok 4",
   "context_length": 256000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.000003",
    "completion": "0.000015"
   },
   "top_provider": {
    "context_length": 256000,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "x-ai/grok-3-mini",
   "name": "xAI: Grok 3 Mini",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.0000003",
    "completion": "0.0000005"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "moonshotai/kimi-k2",
   "name": "MoonshotAI: Kimi K2",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0.00000014",
    "completion": "0.00000249"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop"
   ]
  },
  {
   "id": "moonshotai/kimi-k2:free",
   "name": "MoonshotAI: Kimi K2 (free)",
   "context_length": 32768,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 32768,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "temperature",
    "top_p",
    "max_tokens",
    "stop"
   ]
  },
  {
   "id": "z-ai/glm-4.5-air:free",
   "name": "Z.AI: GLM 4.5 Air (free)",
   "context_length": 131072,
   "architecture": {
    "modality": "text->text",
    "input_modalities": [
     "text"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 131072,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "openrouter/auto",
   "name": "Auto Router",
   "context_length": 2000000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "-1",
    "completion": "-1"
   },
   "top_provider": {
    "context_length": 2000000,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  },
  {
   "id": "openrouter/free",
   "name": "Free Models Router",
   "context_length": 200000,
   "architecture": {
    "modality": "text+image->text",
    "input_modalities": [
     "text",
     "image"
    ],
    "output_modalities": [
     "text"
    ]
   },
   "pricing": {
    "prompt": "0",
    "completion": "0"
   },
   "top_provider": {
    "context_length": 200000,
    "max_completion_tokens": null,
    "is_moderated": false
   },
   "supported_parameters": [
    "tools",
    "tool_choice",
    "temperature",
    "top_p",
    "max_tokens",
    "response_format",
    "stop",
    "reasoning",
    "include_reasoning"
   ]
  }
 ]
})json";

}  // namespace

// The view refers to a string literal with static storage, so it stays valid for the whole run and
// costs no copy; callers must not try to free or change it. Nothing is parsed or checked here,
// which means a JSON mistake made while replacing the listing still compiles and shows up only
// when the text is parsed. The literal itself has internal linkage, so other source files reach it
// through this function.
std::string_view builtin_openrouter_models_json() { return kBuiltinListing; }

}  // namespace corvexa::runtime::catalog
