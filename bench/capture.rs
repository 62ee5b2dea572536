// Rust's side of the capture bench: std::process::Command::output().
//   capture STDOUT_BYTES STDERR_BYTES PROGRAM ARGS...
use std::process::{exit, Command};

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let want_out: usize = args[0].parse().expect("STDOUT_BYTES");
    let want_err: usize = args[1].parse().expect("STDERR_BYTES");
    let output = Command::new(&args[2]).args(&args[3..]).output().expect("spawn");
    println!("{} {}", output.stdout.len(), output.stderr.len());
    let ok = output.status.success() && output.stdout.len() == want_out && output.stderr.len() == want_err;
    exit(if ok { 0 } else { 1 });
}
