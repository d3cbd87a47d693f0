#!/usr/bin/python3
"""Writes a tiny speech model folder with the graph names and shapes of the Parakeet int8
export, whose weights make greedy decoding spell TEXT whatever the audio is.

Usage: make_parakeet_model.py <folder> [text]
Run with Debian's own python3 (python3-onnx, python3-numpy)."""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 128
STATE = 16
DURATIONS = 5  # durations 0..4


def tokens_of(text):
    tokens = []
    for word in text.split(" "):
        for i, letter in enumerate(word):
            tokens.append(("\u2581" if i == 0 else "") + letter)
    return tokens


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    # Passes the features through: one encoder frame per feature frame.
    graph = helper.make_graph(
        [helper.make_node("Identity", ["audio_signal"], ["outputs"]),
         helper.make_node("Identity", ["length"], ["encoded_lengths"])],
        "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["batch", FEATURES, "frames"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["batch"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", FEATURES, "frames"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["batch"])])
    save(graph, path)


def decoder_joint(path, vocabulary, spelled):
    # The first state cell counts emitted tokens; the row of that count holds the logits of the
    # next token (duration 1), and past the end the blank with the longest duration.
    blank = len(vocabulary) - 1
    steps = len(spelled) + 1
    table = np.full((steps, len(vocabulary) + DURATIONS), -10.0, dtype=np.float32)
    for step, token in enumerate(spelled):
        table[step, token] = 10.0
        table[step, len(vocabulary) + 1] = 10.0
    table[steps - 1, blank] = 10.0
    table[steps - 1, len(vocabulary) + DURATIONS - 1] = 10.0
    one = np.ones((2, 1, STATE), dtype=np.float32)
    nodes = [
        helper.make_node("ReduceMax", ["input_states_1"], ["count"], keepdims=0),
        helper.make_node("Cast", ["count"], ["count64"], to=TensorProto.INT64),
        helper.make_node("Clip", ["count64", "zero", "last"], ["step"]),
        helper.make_node("Gather", ["table", "step"], ["row"], axis=0),
        # The audio and the previous token take part, weighted by nothing.
        helper.make_node("ReduceSum", ["encoder_outputs"], ["audio_sum"], keepdims=0),
        helper.make_node("Mul", ["audio_sum", "nothing"], ["audio_part"]),
        helper.make_node("Cast", ["targets"], ["targets_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["targets_f"], ["target_sum"], keepdims=0),
        helper.make_node("Mul", ["target_sum", "nothing"], ["target_part"]),
        helper.make_node("Add", ["row", "audio_part"], ["row_a"]),
        helper.make_node("Add", ["row_a", "target_part"], ["row_b"]),
        helper.make_node("Reshape", ["row_b", "logit_shape"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Add", ["input_states_1", "one"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    initializers = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(np.array(0, dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array(steps - 1, dtype=np.int64), "last"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "nothing"),
        numpy_helper.from_array(one, "one"),
        numpy_helper.from_array(np.array([1, 1, 1, len(vocabulary) + DURATIONS], dtype=np.int64), "logit_shape"),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["batch", FEATURES, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, ["batch", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["batch"]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", STATE]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "batch", STATE])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", 1, 1, len(vocabulary) + DURATIONS]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["batch"]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "batch", STATE]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "batch", STATE])],
        initializers)
    save(graph, path)


def main():
    folder = sys.argv[1]
    text = sys.argv[2] if len(sys.argv) > 2 else "hello world"
    os.makedirs(folder, exist_ok=True)
    spelled_tokens = tokens_of(text)
    vocabulary = sorted(set(spelled_tokens)) + ["<blk>"]
    spelled = [vocabulary.index(token) for token in spelled_tokens]
    encoder(os.path.join(folder, "encoder-model.int8.onnx"))
    decoder_joint(os.path.join(folder, "decoder_joint-model.int8.onnx"), vocabulary, spelled)
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as out:
        for index, token in enumerate(vocabulary):
            out.write(f"{token} {index}\n")


if __name__ == "__main__":
    main()
