#!/usr/bin/env python3
"""The classic way to run the sentence model, for comparison with Tramelo's encoder: the same BERT
architecture (all-MiniLM-L6-v2's sizes) with random weights in PyTorch, batches of 32 texts sorted by
length and padded to the longest, with an attention mask, as the usual sentence-embedding library does;
mean pooling over the real tokens and unit length. Prints sequences per second for the two sets of
lengths that bench/encoder_bench encodes.

Usage: torch_encoder_reference.py SEQUENCES   (needs Debian's python3-torch)
"""
import math
import os
import resource
import sys
import time

import torch

HIDDEN, LAYERS, HEADS, INTERMEDIATE, VOCAB, POSITIONS, MAX_LEN = 384, 6, 12, 1536, 30522, 512, 256
BATCH = 32


def linear(out_features, in_features):
    return torch.randn(out_features, in_features) * 0.05, torch.randn(out_features) * 0.05


def make_model():
    torch.manual_seed(1)
    model = {
        "word": torch.randn(VOCAB, HIDDEN) * 0.05,
        "position": torch.randn(POSITIONS, HIDDEN) * 0.05,
        "type": torch.randn(2, HIDDEN) * 0.05,
        "norm": (torch.ones(HIDDEN), torch.zeros(HIDDEN)),
        "layers": [],
    }
    for _ in range(LAYERS):
        model["layers"].append({
            "q": linear(HIDDEN, HIDDEN), "k": linear(HIDDEN, HIDDEN), "v": linear(HIDDEN, HIDDEN),
            "o": linear(HIDDEN, HIDDEN), "norm1": (torch.ones(HIDDEN), torch.zeros(HIDDEN)),
            "i": linear(INTERMEDIATE, HIDDEN), "out": linear(HIDDEN, INTERMEDIATE),
            "norm2": (torch.ones(HIDDEN), torch.zeros(HIDDEN)),
        })
    return model


def encode_batch(model, ids, mask):
    f = torch.nn.functional
    b, t = ids.shape
    x = model["word"][ids] + model["position"][:t].unsqueeze(0) + model["type"][0]
    x = f.layer_norm(x, (HIDDEN,), *model["norm"], eps=1e-12)
    bias = (1.0 - mask[:, None, None, :].float()) * torch.finfo(torch.float32).min
    d = HIDDEN // HEADS
    for layer in model["layers"]:
        def heads(w):
            return f.linear(x, *w).view(b, t, HEADS, d).transpose(1, 2)
        q, k, v = heads(layer["q"]), heads(layer["k"]), heads(layer["v"])
        attention = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(d) + bias, dim=-1)
        context = (attention @ v).transpose(1, 2).reshape(b, t, HIDDEN)
        x = f.layer_norm(x + f.linear(context, *layer["o"]), (HIDDEN,), *layer["norm1"], eps=1e-12)
        hidden = f.gelu(f.linear(x, *layer["i"]))
        x = f.layer_norm(x + f.linear(hidden, *layer["out"]), (HIDDEN,), *layer["norm2"], eps=1e-12)
    m = mask.unsqueeze(-1).float()
    pooled = (x * m).sum(1) / m.sum(1)
    return f.normalize(pooled, dim=-1)


def run(model, label, lengths):
    gen = torch.Generator().manual_seed(2)
    order = sorted(range(len(lengths)), key=lambda i: -lengths[i])
    start = time.perf_counter()
    with torch.inference_mode():
        for first in range(0, len(order), BATCH):
            batch = [lengths[i] for i in order[first:first + BATCH]]
            t = max(batch)
            ids = torch.randint(1000, VOCAB, (len(batch), t), generator=gen)
            mask = torch.zeros(len(batch), t, dtype=torch.long)
            for row, n in enumerate(batch):
                mask[row, :n] = 1
            encode_batch(model, ids, mask)
    seconds = time.perf_counter() - start
    tokens = sum(lengths)
    print(f"{label:<28} {len(lengths):6d} sequences {tokens:8d} tokens  {seconds:7.2f} s  "
          f"{tokens / seconds:8.0f} tokens/s  {len(lengths) / seconds:7.1f} sequences/s")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    # Every core, as Tramelo's encoder uses them.
    torch.set_num_threads(os.cpu_count() or 1)
    model = make_model()
    print(f"PyTorch {torch.__version__}, {torch.get_num_threads()} threads")
    run(model, "full length (256)", [MAX_LEN] * count)
    # The same lengths as encoder_bench's mixed set.
    run(model, "mixed lengths (2 to 256)", [2 + (i * 97) % (MAX_LEN - 1) for i in range(count)])
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS {peak:.0f} MiB")


if __name__ == "__main__":
    main()
