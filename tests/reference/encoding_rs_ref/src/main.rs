//! The reference decoder of the charset tests and of the index generator:
//! Gecko's implementation of the Encoding Standard (encoding_rs, from Debian's
//! package), driven from the command line.
//!
//!   encoding_rs_ref decode LABEL      decodes standard input to standard output
//!   encoding_rs_ref encode LABEL      encodes standard input (UTF-8) to LABEL
//!   encoding_rs_ref each LABEL        reads lines of hex bytes; writes per line
//!                                     the code points decoded, in hex, spaced
use encoding_rs::Encoding;
use std::io::{self, BufRead, Read, Write};

fn encoding(label: &str) -> &'static Encoding {
    match Encoding::for_label(label.as_bytes()) {
        Some(e) => e,
        None => {
            eprintln!("unknown label {}", label);
            std::process::exit(2);
        }
    }
}

fn unhex(line: &str) -> Vec<u8> {
    let t = line.trim();
    (0..t.len() / 2).map(|i| u8::from_str_radix(&t[2 * i..2 * i + 2], 16).unwrap()).collect()
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: encoding_rs_ref decode|encode|each LABEL");
        std::process::exit(2);
    }
    let enc = encoding(&args[2]);
    let stdout = io::stdout();
    let mut out = io::BufWriter::new(stdout.lock());
    match args[1].as_str() {
        "decode" => {
            let mut input = Vec::new();
            io::stdin().read_to_end(&mut input).unwrap();
            let (text, _) = enc.decode_without_bom_handling(&input);
            out.write_all(text.as_bytes()).unwrap();
        }
        "encode" => {
            let mut input = String::new();
            io::stdin().read_to_string(&mut input).unwrap();
            let (bytes, _, _) = enc.new_encoder().encoding().encode(&input);
            out.write_all(&bytes).unwrap();
        }
        "each" => {
            for line in io::stdin().lock().lines() {
                let bytes = unhex(&line.unwrap());
                let (text, _) = enc.decode_without_bom_handling(&bytes);
                let cps: Vec<String> = text.chars().map(|c| format!("{:X}", c as u32)).collect();
                writeln!(out, "{}", cps.join(" ")).unwrap();
            }
        }
        _ => std::process::exit(2),
    }
}
